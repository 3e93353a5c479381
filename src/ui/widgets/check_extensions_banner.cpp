/*
 * Lays out the card and turns a left click or a confirming key into one signal, triggered. The
 * caller starts its work on that signal and reports progress through setRunning, which swaps the
 * icon for the spinner. The running_ flag set there also makes both input handlers ignore presses.
 */
#include "ui/widgets/check_extensions_banner.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tavrel::ui {

CheckExtensionsBanner::CheckExtensionsBanner(QWidget *parent) : QFrame(parent) {
    setObjectName("checkBanner");
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets Tab reach the card, without which keyPressEvent would get no keys.
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    icon_ = new QLabel(QStringLiteral("\u2318"), this);
    icon_->setObjectName("statusIcon");
    icon_->setFixedSize(40, 40);
    icon_->setAlignment(Qt::AlignCenter);
    spinner_ = new QProgressBar(this);
    // An empty range, 0 to 0, makes the bar a busy indicator with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(40);
    spinner_->hide();
    row->addWidget(icon_);
    row->addWidget(spinner_);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName("lineTitle");
    text_ = new QLabel(this);
    text_->setObjectName("lineDetail");
    text_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(text_);
    row->addLayout(texts, 1);
    auto *arrow = new QLabel(QStringLiteral("\u2192"), this);
    arrow->setObjectName("bannerArrow");
    row->addWidget(arrow);
}

void CheckExtensionsBanner::setTexts(const QString &title, const QString &text) {
    title_->setText(title);
    text_->setText(text);
}

void CheckExtensionsBanner::setRunning(bool running) {
    running_ = running;
    icon_->setVisible(!running);
    spinner_->setVisible(running);
    setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// Acts on release, and only inside the card, so dragging off before letting go cancels the click.
void CheckExtensionsBanner::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && !running_ && rect().contains(event->position().toPoint())) {
        emit triggered();
    }
    QFrame::mouseReleaseEvent(event);
}

// An accepted key stops here; others, and Enter or Space during a run, go to the base class.
void CheckExtensionsBanner::keyPressEvent(QKeyEvent *event) {
    if (!running_ &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        emit triggered();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace tavrel::ui
