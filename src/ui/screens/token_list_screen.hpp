// The tokens screen: which provider is in use, a scan that reloads the PKCS#11 module, the tokens
// as cards with login and logout, and a short guide.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/app_state.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "ui/screens/sign_screen.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

class TokenListScreen : public QWidget {
    Q_OBJECT
public:
    explicit TokenListScreen(app::AppState &state, QWidget *parent = nullptr);

    // The scan: settings, then the tokens with the module loaded anew.
    void scan();
    void login(const core::TokenInfo &token);
    void logout(const core::TokenInfo &token);

    // The PIN prompt; a test puts a scripted person here.
    std::function<std::optional<core::SecureString>(const PinPrompt &)> askPin;
    // The driver scan that runs beside each token scan, for drivers of the wrong architecture;
    // a test puts a scripted machine here.
    std::function<core::Result<std::vector<pkcs11::DetectedDriver>>()> scanForDrivers;

    QPushButton *scanButton() const { return scan_; }
    QList<QFrame *> tokenCards() const;
    QPushButton *loginButton(const std::string &tokenId) const;
    QPushButton *logoutButton(const std::string &tokenId) const;
    QString cardTexts(const std::string &tokenId) const;
    QString message() const { return toast_->isHidden() ? QString() : toast_->text(); }
    StatusCard *notConfiguredCard() const { return notConfigured_; }
    StatusCard *incompatibleDriverCard() const { return incompatible_; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void say(const QString &text, bool error);
    QFrame *tokenCard(const core::TokenInfo &token, const std::vector<core::CertificateInfo> &certificates);

    app::AppState &state_;
    bool loadedOnce_ = false;
    StickyPageScaffold *page_;
    QPushButton *scan_;
    StatusCard *banner_;
    StatusCard *notConfigured_;
    StatusCard *incompatible_;
    // The drivers of the last scan that this program cannot load.
    std::vector<pkcs11::DetectedDriver> incompatibleDrivers_;
    QWidget *tokenSection_;
    SectionHeader *tokensHeader_;
    QLabel *countChip_;
    QProgressBar *spinner_;
    QLabel *spinnerText_;
    StatusCard *error_;
    EmptyState *empty_;
    QVBoxLayout *cards_;
    SectionHeader *guideHeader_;
    QVBoxLayout *guide_;
    QLabel *toast_;
    QTimer toastTimer_;
};

}  // namespace tavrel::ui
