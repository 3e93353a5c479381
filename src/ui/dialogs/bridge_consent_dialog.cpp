#include "ui/dialogs/bridge_consent_dialog.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

BridgeConsentDialog::BridgeConsentDialog(const QString &origin, const QString &fileName, bool needsPin, QWidget *parent)
    : QDialog(parent) {
    setObjectName("bridgeConsentDialog");
    auto *column = dialogFrame(this, qtTrId("bridgeConsentTitle"));
    // The request may arrive while the window sits in the tray: the question must be seen.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // The origin is all the person has to judge the page by, and it is what the page's browser
    // sent: shown as the page's claim, as plain text, never as markup. A request for signing names
    // its document; one without an origin comes from a program of this user.
    const bool signing = !fileName.isEmpty();
    // The origin is read as one piece: no line break after its "//".
    QString unbroken = origin;
    unbroken.replace(QStringLiteral("/"), QStringLiteral("/") + QChar(0x2060));
    const QString question = origin.isEmpty() ? qtTrId("bridgeConsentProgram")
                             : signing        ? qtTrId("bridgeConsentSign").arg(unbroken)
                                              : qtTrId("bridgeConsentMessage").arg(unbroken);
    message_ = new QLabel(question, this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setObjectName("consentMessage");
    column->addWidget(message_);
    if (!fileName.isEmpty()) {
        // The bridge hands the page's name over as one short plain line.
        auto *file = new QLabel(qtTrId("bridgeConsentFile").arg(fileName), this);
        file->setTextFormat(Qt::PlainText);
        file->setObjectName("dialogMessage");
        file->setWordWrap(true);
        column->addWidget(file);
    }
    if (needsPin) {
        pin_ = new PinField(this);
        column->addWidget(pin_);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    refuse_ = new QPushButton(qtTrId("bridgeRefuse"), this);
    alwaysAllow_ = new QPushButton(qtTrId("bridgeAlwaysAllow"), this);
    allowOnce_ = new QPushButton(qtTrId("bridgeAllowOnce"), this);
    // Without a PIN to type, Enter refuses: allowing must be a deliberate click. Typing the PIN is
    // deliberate already, so then Enter allows this once.
    for (QPushButton *button : {refuse_, alwaysAllow_, allowOnce_}) button->setAutoDefault(false);
    (needsPin ? allowOnce_ : refuse_)->setDefault(true);
    buttons->addWidget(refuse_);
    buttons->addStretch(1);
    buttons->addWidget(alwaysAllow_);
    buttons->addWidget(allowOnce_);
    column->addLayout(buttons);
    connect(refuse_, &QPushButton::clicked, this, [this] { choose(Choice::refuse); });
    connect(allowOnce_, &QPushButton::clicked, this, [this] { choose(Choice::allowOnce); });
    connect(alwaysAllow_, &QPushButton::clicked, this, [this] { choose(Choice::alwaysAllow); });
    setMinimumWidth(440);
    if (pin_) pin_->setFocus();
}

BridgeConsentDialog::~BridgeConsentDialog() {
    if (pin_) pin_->clear();
}

void BridgeConsentDialog::choose(Choice choice) {
    if (choice != Choice::refuse && pin_ && pin_->text().size() < PinInputDialog::kMinimumLength) {
        pin_->setFocus();
        return;
    }
    choice_ = choice;
    if (choice == Choice::refuse) {
        reject();
    } else {
        accept();
    }
}

}  // namespace tavrel::ui
