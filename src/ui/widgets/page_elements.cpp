#include "ui/widgets/page_elements.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/theme.hpp"

namespace tavrel::ui {

AppLogo::AppLogo(int size, QWidget *parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
}

QPixmap AppLogo::pixmap(int size) {
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient fill(0, 0, s, s);
    fill.setColorAt(0, theme::kPrimary);
    fill.setColorAt(1, theme::kSecondary);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.24, s * 0.24);
    // A pen nib: the product signs.
    QPainterPath nib;
    nib.moveTo(s * 0.50, s * 0.18);
    nib.lineTo(s * 0.74, s * 0.52);
    nib.lineTo(s * 0.50, s * 0.84);
    nib.lineTo(s * 0.26, s * 0.52);
    nib.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(nib);
    p.setBrush(fill);
    p.drawEllipse(QPointF(s * 0.50, s * 0.50), s * 0.07, s * 0.07);
    p.setPen(QPen(fill, s * 0.035));
    p.drawLine(QPointF(s * 0.50, s * 0.56), QPointF(s * 0.50, s * 0.82));
    return image;
}

void AppLogo::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(0, 0, pixmap(size_));
}

PageHeader::PageHeader(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new AppLogo(40, this), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName("pageTitle");
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("pageSubtitle");
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
}

void PageHeader::setTexts(const QString &title, const QString &subtitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
}

SectionHeader::SectionHeader(QWidget *parent) : QLabel(parent) {
    setObjectName("sectionHeader");
}

StatusCard::StatusCard(QWidget *parent) : QFrame(parent) {
    setObjectName("statusCard");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    icon_ = new QLabel(this);
    icon_->setObjectName("statusIcon");
    icon_->setFixedSize(40, 40);
    icon_->setAlignment(Qt::AlignCenter);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = new QLabel(this);
    title_->setObjectName("statusTitle");
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("statusCardSubtitle");
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    action_ = new QPushButton(this);
    action_->setObjectName("statusAction");
    action_->setCursor(Qt::PointingHandCursor);
    action_->hide();
    row->addWidget(action_, 0, Qt::AlignVCenter);
    connect(action_, &QPushButton::clicked, this, &StatusCard::actionTriggered);
}

void StatusCard::setContent(const QString &title, const QString &subtitle, const QString &icon, core::StatusType status,
                            const QString &actionLabel) {
    title_->setText(title);
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    icon_->setText(icon);
    action_->setText(actionLabel);
    action_->setVisible(!actionLabel.isEmpty());
    if (status != status_ || property("status").isNull()) {
        status_ = status;
        setProperty("status", theme::statusName(status));
        // Property selectors are matched when the style is applied, so apply it again.
        for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(icon_), static_cast<QWidget *>(title_),
                           static_cast<QWidget *>(action_)}) {
            w->style()->unpolish(w);
            w->style()->polish(w);
        }
    }
}

}  // namespace tavrel::ui
