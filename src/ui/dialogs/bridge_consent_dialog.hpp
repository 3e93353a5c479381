// Asks the person whether a web page may use their token through the local bridge, and for the
// PIN when the page did not send one, so the PIN can stay with the person instead of the page.
#pragma once

#include <QDialog>
#include <QLabel>

#include "ui/dialogs/pin_input_dialog.hpp"

namespace tavrel::ui {

class BridgeConsentDialog : public QDialog {
public:
    enum class Choice { allowOnce, alwaysAllow, refuse };

    // `fileName` is the document a signing request carries (empty for other requests).
    BridgeConsentDialog(const QString &origin, const QString &fileName, bool needsPin, QWidget *parent = nullptr);
    ~BridgeConsentDialog() override;

    Choice choice() const { return choice_; }
    // The PIN field, or null when the page sent a PIN or the request signs nothing.
    PinField *pinField() const { return pin_; }
    QPushButton *allowOnceButton() const { return allowOnce_; }
    QPushButton *alwaysAllowButton() const { return alwaysAllow_; }
    QPushButton *refuseButton() const { return refuse_; }
    QString message() const { return message_->text(); }

private:
    void choose(Choice choice);

    QLabel *message_;
    PinField *pin_ = nullptr;
    QPushButton *allowOnce_;
    QPushButton *alwaysAllow_;
    QPushButton *refuse_;
    Choice choice_ = Choice::refuse;
};

}  // namespace tavrel::ui
