/*
 * Turns the window's close and minimise signals and the tray menu's choices into showing, hiding
 * or ending the program. The constructor only hooks up to the window; initialize stores the
 * preferences and callbacks, checks for a tray, and puts up the icon and menu. Each menu action
 * hands its key to triggerMenu, which acts on the window and may pass a command string to the
 * caller's handler. Once initialized, the menu is rebuilt from closeToTray_ and minimizeToTray_
 * when they or the language change. Both ways out, the menu entry and a close that does not hide,
 * pass through askForExit and then exitNow.
 */
#include "ui/tray_service.hpp"

#include <QEvent>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/tavrel_app.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

namespace {

// Menu entries that show the window and then select a screen.
const std::map<QString, std::string> kNavigation{{"nav_sign", "sign"},
                                                 {"nav_verify", "verify"},
                                                 {"nav_tokens", "tokens"},
                                                 {"nav_certs", "certificates"},
                                                 {"nav_settings", "settings"}};

}  // namespace

TrayService::TrayService(TavrelApp &window, app::AppState &state, QObject *parent)
    : QObject(parent), window_(window), state_(state) {
    // trayAvailable_ starts false, so until initialize finds a tray a close goes to askForExit and
    // a minimise hides nothing.
    connect(&window_, &TavrelApp::closeRequested, this, &TrayService::onCloseRequested);
    connect(&window_, &TavrelApp::minimized, this, &TrayService::onMinimized);
    // A new language reaches the window as a LanguageChange event; the menu follows it.
    window_.installEventFilter(this);
}

// The event is only observed: the base class returns false, so the window still gets it. Before
// initialize there is no menu to translate.
bool TrayService::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &window_ && event->type() == QEvent::LanguageChange && initialized_) rebuildMenu();
    return QObject::eventFilter(watched, event);
}

TrayService::~TrayService() {
    dispose();
}

void TrayService::initialize(bool closeToTray, bool minimizeToTray, ExitAction onExit, CommandHandler onCommand,
                             bool startHidden) {
    closeToTray_ = closeToTray;
    minimizeToTray_ = minimizeToTray;
    onExit_ = std::move(onExit);
    onCommand_ = std::move(onCommand);
    // While initialized, a repeated call takes the new preferences and callbacks but ignores
    // startHidden and leaves the window as it is.
    if (initialized_) {
        rebuildMenu();
        return;
    }
    trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    // Hidden in the tray only where there is a tray to come back from.
    if (startHidden && trayAvailable_) {
        hideWindow();
    } else {
        showWindow();
    }
    icon_.setIcon(QIcon(AppLogo::pixmap(64)));
    icon_.setToolTip(QStringLiteral("Tavrel \u2014 Electronic Signature"));
    rebuildMenu();
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; opening the context menu arrives with another reason and
        // must not raise the window.
        if (reason == QSystemTrayIcon::Trigger) showWindow();
    });
    icon_.show();
    initialized_ = true;
}

void TrayService::updatePreferences(bool closeToTray, bool minimizeToTray) {
    closeToTray_ = closeToTray;
    minimizeToTray_ = minimizeToTray;
    if (initialized_) rebuildMenu();
}

void TrayService::rebuildMenu() {
    menu_.clear();
    actions_.clear();
    // setChecked emits toggled, not triggered, so building the menu does not run triggerMenu. The
    // key is copied into the lambda because the argument is gone by the time the user clicks.
    auto add = [this](const QString &key, const QString &label, bool checkable = false, bool checked = false) {
        QAction *action = menu_.addAction(label);
        action->setCheckable(checkable);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, [this, key] { triggerMenu(key); });
        actions_[key] = action;
    };
    // The menu speaks the window's language, and changes with it.
    add("open", qtTrId("trayOpen"));
    menu_.addSeparator();
    add("nav_sign", qtTrId("traySign"));
    add("nav_verify", qtTrId("trayVerify"));
    add("nav_tokens", qtTrId("trayTokens"));
    add("nav_certs", qtTrId("trayCertificates"));
    add("nav_settings", qtTrId("traySettings"));
    menu_.addSeparator();
    add("pref_close_to_tray", qtTrId("trayCloseToTray"), true, closeToTray_);
    add("pref_minimize_to_tray", qtTrId("trayMinimizeToTray"), true, minimizeToTray_);
    menu_.addSeparator();
    add("exit", qtTrId("trayExit"));
}

void TrayService::triggerMenu(const QString &key) {
    if (key == "open") {
        showWindow();
    } else if (auto nav = kNavigation.find(key); nav != kNavigation.end()) {
        showWindow();
        if (onCommand_) onCommand_(nav->second);
    } else if (key == "pref_close_to_tray") {
        // The local copy flips first so that the rebuilt menu shows the new state; the handler
        // learns only that a toggle happened, not the value.
        closeToTray_ = !closeToTray_;
        rebuildMenu();
        if (onCommand_) onCommand_("toggle_close_to_tray");
    } else if (key == "pref_minimize_to_tray") {
        minimizeToTray_ = !minimizeToTray_;
        rebuildMenu();
        if (onCommand_) onCommand_("toggle_minimize_to_tray");
    } else if (key == "exit") {
        if (askForExit()) exitNow();
    }
}

void TrayService::showWindow() {
    window_.show();
    // Clears only the minimised bit, so a window that was maximised before it was minimised comes
    // back maximised.
    window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_.raise();
    window_.activateWindow();
}

void TrayService::hideWindow() {
    window_.hide();
}

// exitNow and the destructor both call this; the flag turns the second call into nothing. The menu
// is detached because the icon does not own it, and menu_, declared after icon_, is destroyed
// first.
void TrayService::dispose() {
    if (!initialized_) return;
    icon_.hide();
    icon_.setContextMenu(nullptr);
    initialized_ = false;
}

// True means the program may exit. The window is shown first because it may be hidden in the tray
// when the question comes. A function given to setExitQuestion replaces the box. Enter picks yes,
// Escape picks no.
bool TrayService::askForExit() {
    // Before the window has built its shell there is nothing on screen to ask over.
    if (!window_.hasShell()) return true;
    showWindow();
    if (exitQuestion_) return exitQuestion_();
    QMessageBox box(&window_);
    box.setWindowTitle(qtTrId("confirmExitTitle"));
    box.setText(qtTrId("confirmExitMessage"));
    box.setIcon(QMessageBox::Question);
    QPushButton *no = box.addButton(qtTrId("confirmExitNo"), QMessageBox::RejectRole);
    QPushButton *yes = box.addButton(qtTrId("confirmExitYes"), QMessageBox::AcceptRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

// The icon is taken down before onExit_ runs, so it does not linger while the program shuts down.
void TrayService::exitNow() {
    dispose();
    if (onExit_) onExit_();
}

void TrayService::onCloseRequested() {
    if (closeToTray_ && trayAvailable_) {
        hideWindow();
    } else if (askForExit()) {
        exitNow();
    }
}

// The zero timer puts the hide off until control is back in the event loop, after the window has
// finished handling its own minimise.
void TrayService::onMinimized() {
    // Without a tray the taskbar entry is the only way back, so the window stays there.
    if (minimizeToTray_ && trayAvailable_) QTimer::singleShot(0, this, &TrayService::hideWindow);
}

}  // namespace tavrel::ui
