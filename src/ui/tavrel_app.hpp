// The application root: the top-level window "Tavrel", its theme, and the splash that gives way
// to the shell (straight to the shell when started minimised). Closing and minimising are only
// reported here; the tray decides what they do.
#pragma once

#include <QStackedLayout>
#include <QWidget>
#include <functional>

#include "app/app_state.hpp"

namespace tavrel::ui {

class AppShell;
class SplashScreen;

class TavrelApp : public QWidget {
    Q_OBJECT
public:
    TavrelApp(app::AppState &state, bool startedMinimized, QWidget *parent = nullptr);

    AppShell *shell() const { return shell_; }
    SplashScreen *splash() const { return splash_; }
    // Replaces the splash by the shell now (what the splash's timer does after 1.6 s).
    void showShell(bool fade = true);
    // Whether the shell has been put up: before that there is nothing to ask an exit question on.
    bool hasShell() const { return shell_ != nullptr; }
    // Handed to the shell when it is put up (see AppShell::offerBrowserExtension); the desktop
    // instance sets it, tests and screenshots leave it empty.
    void setBrowserExtensionOffer(std::function<void()> offer);

signals:
    void closeRequested();
    void minimized();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    app::AppState &state_;
    QStackedLayout *stack_;
    std::function<void()> offer_;
    SplashScreen *splash_ = nullptr;
    AppShell *shell_ = nullptr;
    bool splashTimerStarted_ = false;
};

}  // namespace tavrel::ui
