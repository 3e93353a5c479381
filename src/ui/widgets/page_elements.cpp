/*
 * Builds the small widgets that screens and dialogs are put together from. A constructor sets up
 * the child widgets and layout once, and setTexts, setContent or show then fills them, again and
 * again as the state or language changes. Clicks leave through Qt signals or, for the signature
 * chips, through callbacks. Empty optional texts hide their label so that it takes no room. The
 * free functions at the end of the group empty a layout, format a time and frame a dialog.
 */
#include "ui/widgets/page_elements.hpp"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/theme.hpp"

namespace tavrel::ui {

AppLogo::AppLogo(int size, QWidget *parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
}

// Every measure is a fraction of the size, so the mark keeps its proportions: at 64 the corner
// radius is 15.36 and the nib runs from y 11.52 to 53.76. It needs no widget, so it also serves
// for icons.
QPixmap AppLogo::pixmap(int size) {
    QPixmap image(size, size);
    // A new pixmap has undefined contents; without this the corners outside the rounded square
    // would show garbage.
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
    // The hole and the slit use the same gradient in the same coordinates as the background, so
    // they look cut through the white nib. They must be drawn after it.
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

// The text column has stretch 1 and takes the spare width, which pushes actions to the right;
// several appear left to right in call order. The cast relies on the constructor having installed
// a QHBoxLayout.
void PageHeader::addAction(QWidget *action) {
    action->setParent(this);
    static_cast<QHBoxLayout *>(layout())->addWidget(action, 0, Qt::AlignVCenter);
}

// The header sits outside the scroll area, so only the column moves. Both use side margins of 32
// to keep their contents aligned.
StickyPageScaffold::StickyPageScaffold(QWidget *parent) : QWidget(parent) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    header_ = new PageHeader(this);
    auto *headerBox = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(headerBox);
    headerLayout->setContentsMargins(32, 28, 32, 16);
    headerLayout->addWidget(header_);
    outer->addWidget(headerBox);
    auto *scroll = new QScrollArea(this);
    // Lets the body follow the width of the view, so that wrapped labels reflow instead of keeping
    // their first size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    body_ = new QWidget(scroll);
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(32, 8, 32, 32);
    column_->setSpacing(10);
    scroll->setWidget(body_);
    outer->addWidget(scroll, 1);
}

// The screen must not have a layout yet: Qt refuses a second one on the same widget. The screen
// owns the scaffold.
StickyPageScaffold *StickyPageScaffold::fill(QWidget *screen) {
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *page = new StickyPageScaffold(screen);
    outer->addWidget(page);
    return page;
}

QPushButton *StickyPageScaffold::addHeaderButton(const QString &text) {
    auto *button = new QPushButton(text, this);
    button->setObjectName("headerAction");
    button->setCursor(Qt::PointingHandCursor);
    header_->addAction(button);
    return button;
}

// The texts live in two child labels and the button's own text stays empty, which is why setTexts
// and sizeHint below do work that a plain button does itself.
ChoiceChip::ChoiceChip(QWidget *parent) : QPushButton(parent) {
    setObjectName("choiceChip");
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 7, 14, 7);
    column->setSpacing(1);
    label_ = new QLabel(this);
    label_->setObjectName("chipLabel");
    description_ = new QLabel(this);
    description_->setObjectName("chipDescription");
    for (QLabel *l : {label_, description_}) {
        // Without this the labels would take the clicks meant for the button.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->setAlignment(Qt::AlignCenter);
        column->addWidget(l);
    }
    description_->hide();
}

void ChoiceChip::setTexts(const QString &label, const QString &description) {
    label_->setText(label);
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
    // The button has no text of its own for a screen reader, so the name is put together here: "A"
    // with description "B" reads as "A — B", and "A" alone stays "A".
    setAccessibleName(description.isEmpty() ? label : label + QStringLiteral(" \u2014 ") + description);
    // The size hint depends on the labels, so the parent layout has to ask for it again.
    updateGeometry();
}

// The base hint would measure the empty button text. The layout's hint is used instead, raised to
// at least 64 by 34: a layout that wants 50 by 40 gives 64 by 40.
QSize ChoiceChip::sizeHint() const {
    return layout()->sizeHint().expandedTo(QSize(64, 34));
}

LineCard::LineCard(QWidget *parent) : QFrame(parent) {
    setObjectName("lineCard");
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 12, 12, 12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = new QLabel(this);
    title_->setObjectName("lineTitle");
    detail_ = new QLabel(this);
    detail_->setObjectName("lineDetail");
    detail_->setWordWrap(true);
    for (QLabel *l : {title_, detail_}) {
        // Plain text keeps a title such as "<b>x</b>" from being read as markup; it is shown
        // character for character.
        l->setTextFormat(Qt::PlainText);
        texts->addWidget(l);
    }
    row_->addLayout(texts, 1);
}

void LineCard::setTexts(const QString &title, const QString &detail) {
    title_->setText(title);
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
}

void LineCard::addTrailing(QWidget *widget) {
    widget->setParent(this);
    row_->addWidget(widget, 0, Qt::AlignVCenter);
}

// The auto chip exists only when chooseAuto is given; otherwise auto_ stays null and show skips
// it. The callbacks are copied into the connections, so the caller need not keep them.
SignatureTypeChips::SignatureTypeChips(std::function<void(core::SignatureType)> choose, QWidget *parent,
                                       std::function<void()> chooseAuto)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (chooseAuto) {
        auto_ = new ChoiceChip(this);
        group_.addButton(auto_);
        row->addWidget(auto_);
        connect(auto_, &QPushButton::clicked, this, [chooseAuto] { chooseAuto(); });
    }
    for (auto type : {core::SignatureType::pades, core::SignatureType::xades, core::SignatureType::cades}) {
        auto *chip = new ChoiceChip(this);
        chips_[type] = chip;
        group_.addButton(chip);
        row->addWidget(chip);
        // clicked comes from the user only, so the setChecked calls in show do not call choose
        // back. Clicking the chip already checked calls it again.
        connect(chip, &QPushButton::clicked, this, [choose, type] { choose(type); });
    }
    row->addStretch(1);
}

// Refreshes the texts and marks one chip; the exclusive group unchecks the previous one. With
// automatic true, current is ignored.
void SignatureTypeChips::show(core::SignatureType current, bool automatic) {
    if (auto_ != nullptr) {
        auto_->setTexts(qtTrId("verifyTypeAuto"));
        auto_->setChecked(automatic);
    }
    for (auto &[type, chip] : chips_) {
        const auto name = core::label(type);
        // The length is passed along, so the label need not end in a null character.
        chip->setTexts(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
        chip->setChecked(!automatic && type == current);
    }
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
    fade_.setDuration(theme::kStatusFadeMs);
    fade_.setEasingCurve(QEasingCurve::InOutCubic);
    // Each step of the fade gives an in-between colour, which goes through applyTint like a direct
    // change.
    connect(&fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyTint(value.value<QColor>()); });
}

// Remembers the colour on show, so a fade that is interrupted can continue from it.
void StatusCard::applyTint(const QColor &color) {
    tint_ = color;
    setStyleSheet(theme::statusCardSheet(color));
}

// Texts change at once; the colour is touched only when the status differs, so refreshing a card
// with the same status does not restart its fade.
void StatusCard::setContent(const QString &title, const QString &subtitle, const QString &icon, core::StatusType status,
                            const QString &actionLabel) {
    title_->setText(title);
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    icon_->setText(icon);
    action_->setText(actionLabel);
    action_->setVisible(!actionLabel.isEmpty());
    // The missing property marks the first call. status_ starts as info, so a first call with info
    // would otherwise look unchanged and leave the card without a tint.
    if (status != status_ || property("status").isNull()) {
        // Must be read before setProperty below, which ends the first-call state.
        const bool first = property("status").isNull();
        status_ = status;
        setProperty("status", theme::statusName(status));
        const QColor target = theme::statusColor(status);
        fade_.stop();
        // A card nobody sees yet takes its colour directly; only a visible one fades, starting
        // from tint_, even halfway through an earlier fade.
        if (first || !isVisible()) {
            applyTint(target);
        } else {
            fade_.setStartValue(tint_);
            fade_.setEndValue(target);
            fade_.start();
        }
    }
}

// takeAt hands each item to the caller, so it must be deleted here. A nested layout is emptied
// first and then deleted as the item itself; for spacers the widget is null and deleting it does
// nothing. Widgets die at once, so pointers kept to them must be dropped.
void clearLayout(QLayout *layout) {
    while (auto *item = layout->takeAt(0)) {
        if (item->layout()) clearLayout(item->layout());
        delete item->widget();
        delete item;
    }
}

// Counts milliseconds from the Unix epoch, dropping anything finer, and converts to the system's
// zone: a count of 0 reads 03:00 on 1 January 1970 where the zone is three hours ahead of UTC.
QString localTimeText(core::DateTime t, const QString &pattern) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // The window sets the default locale with its language.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), pattern);
}

// Call it once, before the dialog has a layout. The returned column is the dialog's own layout and
// belongs to it; callers add their content below the title row.
QVBoxLayout *dialogFrame(QDialog *dialog, const QString &title) {
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new AppLogo(28, dialog));
    auto *label = new QLabel(title, dialog);
    label->setObjectName("dialogTitle");
    titleRow->addWidget(label, 1);
    column->addLayout(titleRow);
    return column;
}

EmptyState::EmptyState(QWidget *parent) : QWidget(parent) {
    setObjectName("emptyState");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 40, 24, 40);
    column->setSpacing(8);
    // This stretch and the equal one at the end keep the content vertically centred.
    column->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setObjectName("emptyIcon");
    title_ = new QLabel(this);
    title_->setObjectName("emptyTitle");
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("emptySubtitle");
    subtitle_->setWordWrap(true);
    action_ = new QPushButton(this);
    action_->setDefault(true);
    action_->setCursor(Qt::PointingHandCursor);
    action_->hide();
    for (QLabel *label : {icon_, title_, subtitle_}) {
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }
    column->addSpacing(8);
    column->addWidget(action_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(action_, &QPushButton::clicked, this, &EmptyState::actionTriggered);
}

// hasAction alone decides whether the button shows, unlike StatusCard, where an empty label hides
// it. A label given with hasAction false is set but stays hidden.
void EmptyState::setContent(const QString &icon, const QString &title, const QString &subtitle, bool hasAction,
                            const QString &actionLabel) {
    icon_->setText(icon);
    title_->setText(title);
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    action_->setText(actionLabel.isEmpty() ? qtTrId("getStartedLabel") : actionLabel);
    action_->setVisible(hasAction);
}

InfoRow::InfoRow(const QString &label, const QString &value, bool monospace, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    label_ = new QLabel(label, this);
    label_->setObjectName("infoLabel");
    label_->setMinimumWidth(140);
    // Top alignment keeps the label beside the first line when a long value wraps.
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value_ = new QLabel(value, this);
    value_->setObjectName("infoValue");
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (monospace) value_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(label_, 0);
    row->addWidget(value_, 1);
}

}  // namespace tavrel::ui
