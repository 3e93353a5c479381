// The home screen: which provider is active, whether the PKCS#11 library is set, the tokens the
// watcher sees and how many certificates are loaded.
#pragma once

#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/app_state.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(app::AppState &state, QWidget *parent = nullptr);

    // Loads the settings when needed, then the tokens (what the screen does after its first frame
    // and what its refresh controls do).
    void reload();

    // For checks and screenshots: the cards as they stand.
    StatusCard *providerCard() const { return providerCard_; }
    StatusCard *libraryCard() const { return libraryCard_; }
    StatusCard *tokenStatusCard() const { return tokenCard_; }  // error or "no tokens"; hidden otherwise
    StatusCard *certificateCard() const { return certificateCard_; }
    QList<QWidget *> tokenCards() const;
    bool tokensLoadingShown() const { return !tokenSpinner_->isHidden(); }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();

    app::AppState &state_;
    bool loadedOnce_ = false;
    PageHeader *header_;
    SectionHeader *providerHeader_;
    SectionHeader *tokenHeader_;
    SectionHeader *certificateHeader_;
    QPushButton *refresh_;
    StatusCard *providerCard_;
    StatusCard *libraryCard_;
    QProgressBar *tokenSpinner_;
    StatusCard *tokenCard_;
    QWidget *tokenList_;
    QVBoxLayout *tokenListLayout_;
    QProgressBar *certificateSpinner_;
    StatusCard *certificateCard_;
};

}  // namespace tavrel::ui
