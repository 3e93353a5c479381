// The frame of the window: the navigation rail on the left and the selected screen on the right.
// A destination appears in the rail once its screen exists; every screen is made once and kept, so
// each keeps its state while another is shown.
#pragma once

#include <QButtonGroup>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>

#include "app/app_state.hpp"

namespace tavrel::ui {

class HomeScreen;

class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(app::AppState &state, QWidget *parent = nullptr);
    ~AppShell() override;

    // Puts `screen` at its rail position (app::Screen); the shell owns it.
    void addScreen(int position, QWidget *screen);
    QWidget *currentScreen() const { return content_->currentWidget(); }
    QWidget *screenAt(int position) const;
    QToolButton *railButton(int position) const;
    HomeScreen *homeScreen() const { return home_; }

    // Offered once per shell after its first frame; empty until browser detection exists.
    std::function<void()> offerBrowserExtension;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void showPosition(int position);

    app::AppState &state_;
    QVBoxLayout *railButtons_;
    QButtonGroup group_;
    QStackedWidget *content_;
    QLabel *version_;
    std::map<int, QWidget *> screens_;
    std::map<int, QToolButton *> buttons_;
    HomeScreen *home_;
    bool started_ = false;
};

}  // namespace tavrel::ui
