// The window's language. Texts are looked up by their key through Qt's translation system
// (qtTrId), from the Turkish and English tables built into the program; the language follows the
// locale holder, and a change is announced to every widget at once (QEvent::LanguageChange).
#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>
#include <vector>

#include "app/app_container.hpp"

namespace tavrel::ui {

class Translations : public QObject {
    Q_OBJECT
public:
    explicit Translations(app::AppContainer &container, QObject *parent = nullptr);
    ~Translations() override;

    // Installs the table for "tr" or "en" (any other code gets English); false when it is missing.
    bool apply(const QString &languageCode);
    QString languageCode() const { return code_; }

    // Every key of the tables.
    static const std::vector<const char *> &keys();
    // The table of one language, for checks that read it directly.
    static bool loadTable(QTranslator &translator, const QString &languageCode);

private:
    void follow();

    app::AppContainer &container_;
    QTranslator translator_;
    QTranslator qtTranslator_;  // Qt's own texts (file and message dialogs) in the language
    QString code_;
    std::shared_ptr<settings::LocaleNotifier> locale_;
    // Every locale holder listened to, kept until this object goes so its listener can be removed.
    std::vector<std::pair<std::shared_ptr<settings::LocaleNotifier>, std::size_t>> watched_;
    std::size_t settingsListener_ = 0;
};

}  // namespace tavrel::ui
