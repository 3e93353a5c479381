// The short message at the bottom of a screen: a check mark or a cross and one sentence, gone
// after a few seconds.
#pragma once

#include <QLabel>
#include <QTimer>

namespace tavrel::ui {

class Toast : public QLabel {
public:
    explicit Toast(QWidget *parent = nullptr);
    void say(const QString &text, bool error);
    // What is shown now, without its mark; empty when hidden.
    QString message() const;

private:
    QTimer timer_;
};

}  // namespace tavrel::ui
