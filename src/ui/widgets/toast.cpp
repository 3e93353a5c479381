/*
 * Shows a marked message for five seconds; message() cuts the mark off again, so both prefixes in
 * say() must stay kMarkLength characters long.
 */
#include "ui/widgets/toast.hpp"

#include <QStyle>

namespace tavrel::ui {

namespace {
constexpr int kMarkLength = 3;  // the mark and two spaces
}

Toast::Toast(QWidget *parent) : QLabel(parent) {
    setObjectName("toast");
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    hide();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QWidget::hide);
}

void Toast::say(const QString &text, bool error) {
    setText((error ? QStringLiteral("\u2716  ") : QStringLiteral("\u2714  ")) + text);
    setProperty("outcome", error ? "fail" : "ok");
    // Qt does not re-evaluate a style sheet when a dynamic property changes, hence the fresh
    // polish.
    style()->unpolish(this);
    style()->polish(this);
    show();
    // Restarts a timer that is still running, so a newer message gets its full time.
    timer_.start(5000);
}

QString Toast::message() const {
    return isHidden() ? QString() : text().mid(kMarkLength);
}

}  // namespace tavrel::ui
