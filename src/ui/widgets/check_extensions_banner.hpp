// The full-width card that starts the browser check: an extension mark (a spinner while the
// check runs), a bold title over a line of text, and an arrow. While the check runs it cannot be
// pressed.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QProgressBar>

namespace tavrel::ui {

class CheckExtensionsBanner : public QFrame {
    Q_OBJECT
public:
    explicit CheckExtensionsBanner(QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &text);
    void setRunning(bool running);
    bool running() const { return running_; }
    QString title() const { return title_->text(); }

signals:
    void triggered();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *icon_;
    QProgressBar *spinner_;
    QLabel *title_;
    QLabel *text_;
    bool running_ = false;
};

}  // namespace tavrel::ui
