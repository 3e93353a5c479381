/*
 * Collects a token PIN in a modal dialog and hands it over as a `SecureString`. `ask()` builds the
 * dialog on the stack, sets the warning and runs it; `confirm()` decides whether a press may close
 * it, and after acceptance `take()` reads and empties the field. The destructor clears the field
 * too, which covers a cancelled prompt.
 */
#include "ui/dialogs/pin_input_dialog.hpp"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

namespace {

// The eye shows the action it will take: an open eye while the PIN is hidden, a crossed one while
// it shows. Drawn, so it needs no emoji font.
QIcon eyeIcon(bool crossed) {
    QPixmap image(20, 20);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xA6, 0xAD, 0xC8), 1.6));
    QPainterPath lid;
    // Both curves run between x = 2 and x = 18; with control points at y = 2 and y = 18 the lid
    // reaches from y = 6 to y = 14, leaving room for the pupil.
    lid.moveTo(2, 10);
    lid.quadTo(10, 2, 18, 10);
    lid.quadTo(10, 18, 2, 10);
    p.drawPath(lid);
    p.setBrush(QColor(0xA6, 0xAD, 0xC8));
    p.drawEllipse(QPointF(10, 10), 2.6, 2.6);
    if (crossed) p.drawLine(QPointF(4, 16), QPointF(16, 4));
    return QIcon(image);
}

}  // namespace

PinField::PinField(QWidget *parent) : QLineEdit(parent) {
    setObjectName("pinField");
    setEchoMode(QLineEdit::Password);
    setMaxLength(8);
    setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    setPlaceholderText(qtTrId("pinLabel"));
    setAccessibleName(qtTrId("pinLabel"));
    eye_ = addAction(eyeIcon(false), QLineEdit::TrailingPosition);
    eye_->setObjectName("pinEye");
    connect(eye_, &QAction::triggered, this, &PinField::toggleObscured);
}

// The echo mode is the sole record of whether the PIN is hidden, so the icon must be chosen after
// the switch: once the digits show, `obscured()` is false and the crossed eye is drawn.
void PinField::toggleObscured() {
    setEchoMode(obscured() ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(eyeIcon(!obscured()));
}

core::SecureString PinField::take() {
    const QByteArray utf8 = text().toUtf8();
    // The view points into `utf8`, which therefore has to be a named local that lives until the
    // copy is built. A second call finds an empty field and gives an empty PIN.
    core::SecureString pin(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // QString and QByteArray give no way to wipe their buffers; keep them short-lived at least.
    clear();
    return pin;
}

PinInputDialog::PinInputDialog(const QString &title, const QString &message, QWidget *parent) : QDialog(parent) {
    setObjectName("pinDialog");
    auto *column = dialogFrame(this, title);
    auto *messageLabel = new QLabel(message, this);
    messageLabel->setObjectName("dialogMessage");
    messageLabel->setWordWrap(true);
    column->addWidget(messageLabel);
    warning_ = new QLabel(this);
    warning_->setObjectName("pinWarning");
    warning_->setWordWrap(true);
    warning_->hide();
    column->addWidget(warning_);
    field_ = new PinField(this);
    column->addWidget(field_);
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(qtTrId("commonCancel"), QDialogButtonBox::RejectRole);
    auto *ok = buttons->addButton(qtTrId("confirmButton"), QDialogButtonBox::AcceptRole);
    confirm_ = ok;
    cancel->setObjectName("pinCancel");
    ok->setObjectName("pinConfirm");
    ok->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected to `confirm()` and not straight to `accept()`, so a short PIN or a missing second
    // press can keep the dialog open.
    connect(ok, &QPushButton::clicked, this, &PinInputDialog::confirm);
    // Enter in the field presses the default button, which confirms.
    setMinimumWidth(380);
    field_->setFocus();
}

PinInputDialog::~PinInputDialog() {
    field_->clear();
}

// Setting a warning also drops an earlier first press, so the new state again needs its own two
// presses.
void PinInputDialog::setWarning(const QString &text, bool confirmTwice) {
    warning_->setText(text);
    warning_->setVisible(!text.isEmpty());
    confirmTwice_ = confirmTwice;
    armed_ = false;
}

// The length is checked before arming: with `confirmTwice_` set, a press on "12" does nothing, the
// first on "1234" arms and the second accepts.
void PinInputDialog::confirm() {
    if (field_->text().size() < kMinimumLength) return;
    if (confirmTwice_ && !armed_) {
        armed_ = true;
        confirm_->setText(qtTrId("pinConfirmAgain"));
        return;
    }
    accept();
}

std::optional<core::SecureString> PinInputDialog::ask(QWidget *parent, const PinPrompt &prompt) {
    PinInputDialog dialog(prompt.title, prompt.message, parent);
    dialog.setWarning(prompt.warning, prompt.confirmTwice);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.field()->take();
}

}  // namespace tavrel::ui
