/*
 * Top-level window that opens on the splash, or directly on the shell, inside one stacked layout.
 * The first show event with a splash starts a single timer, whose showShell() call swaps the pages
 * with a 300 ms fade. The extension offer is kept here until a shell exists to take it. Close
 * requests are ignored and passed on as a signal, so closing by itself never ends the window.
 */
#include "ui/tavrel_app.hpp"

#include <QApplication>

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

#include "platform/window_host.hpp"
#include "ui/app_shell.hpp"
#include "ui/splash_screen.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

TavrelApp::TavrelApp(app::AppState &state, bool startedMinimized, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("tavrelApp");
    setWindowTitle(QStringLiteral("Tavrel"));
    setWindowIcon(QIcon(AppLogo::pixmap(256)));
    resize(1200, 800);
    setMinimumSize(960, 640);
    setAttribute(Qt::WA_StyledBackground);
    // On the application, not the window: dialogs and message boxes are windows of their own.
    if (qApp->styleSheet().isEmpty()) qApp->setStyleSheet(theme::styleSheet());
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    if (startedMinimized) {
        showShell(false);
    } else {
        splash_ = new SplashScreen(this);
        stack_->addWidget(splash_);
    }
}

void TavrelApp::setBrowserExtensionOffer(std::function<void()> offer) {
    offer_ = std::move(offer);
    // Covers an offer that arrives after the shell, as on a minimised start, where the constructor
    // has already built it.
    if (shell_) shell_->offerBrowserExtension = offer_;
}

void TavrelApp::showShell(bool fade) {
    // Makes repeated calls do nothing: the splash timer still fires if the shell was put up
    // earlier.
    if (shell_) return;
    shell_ = new AppShell(state_, this);
    shell_->offerBrowserExtension = offer_;
    stack_->addWidget(shell_);
    stack_->setCurrentWidget(shell_);
    if (splash_) {
        // Deletion waits for the event loop; the cleared pointer already tells showEvent() that no
        // splash is left.
        splash_->deleteLater();
        splash_ = nullptr;
    }
    if (fade) {
        auto *effect = new QGraphicsOpacityEffect(shell_);
        shell_->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", shell_);
        animation->setDuration(300);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // The effect costs a repaint of the whole shell per frame: drop it once the fade is done.
        connect(animation, &QPropertyAnimation::finished, shell_, [this] { shell_->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void TavrelApp::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    platform::applyTitleBarTheme(reinterpret_cast<void *>(winId()));
    // Show events recur whenever a hidden window is shown again; the flag keeps it to one timer.
    if (splash_ && !splashTimerStarted_) {
        splashTimerStarted_ = true;
        QTimer::singleShot(SplashScreen::kShownMs, this, [this] { showShell(); });
    }
}

void TavrelApp::closeEvent(QCloseEvent *event) {
    event->ignore();
    emit closeRequested();
}

void TavrelApp::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) emit minimized();
}

}  // namespace tavrel::ui
