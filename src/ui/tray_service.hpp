// The notification-area icon and its menu, and what closing and minimising the window do.
// Where the desktop offers no notification area the window never hides itself: closing asks
// whether to exit and minimising keeps the taskbar entry, so the window can always be reached.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <string>

#include "app/app_state.hpp"

namespace tavrel::ui {

class TavrelApp;

class TrayService : public QObject {
    Q_OBJECT
public:
    using ExitAction = std::function<void()>;
    using CommandHandler = std::function<void(const std::string &)>;
    // Asks "Confirm Exit"; replaceable so checks can answer for the user.
    using ExitQuestion = std::function<bool()>;

    TrayService(TavrelApp &window, app::AppState &state, QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;
    ~TrayService() override;

    void initialize(bool closeToTray, bool minimizeToTray, ExitAction onExit, CommandHandler onCommand,
                    bool startHidden);
    void updatePreferences(bool closeToTray, bool minimizeToTray);
    void showWindow();
    void hideWindow();
    void dispose();

    // A menu entry by its key ("open", "nav_sign", …, "exit"), as if the user chose it.
    void triggerMenu(const QString &key);
    QMenu *menu() { return &menu_; }
    QSystemTrayIcon *icon() { return &icon_; }
    bool trayAvailable() const { return trayAvailable_; }
    bool closeToTray() const { return closeToTray_; }
    bool minimizeToTray() const { return minimizeToTray_; }
    void setExitQuestion(ExitQuestion question) { exitQuestion_ = std::move(question); }
    // For checks: pretend the desktop has (or lacks) a notification area.
    void setTrayAvailable(bool available) { trayAvailable_ = available; }

private:
    void rebuildMenu();
    bool askForExit();
    void exitNow();
    void onCloseRequested();
    void onMinimized();

    TavrelApp &window_;
    app::AppState &state_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    std::map<QString, QAction *> actions_;
    bool initialized_ = false;
    bool closeToTray_ = true;
    bool minimizeToTray_ = true;
    bool trayAvailable_ = false;
    ExitAction onExit_;
    CommandHandler onCommand_;
    ExitQuestion exitQuestion_;
};

}  // namespace tavrel::ui
