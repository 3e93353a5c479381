// The one prompt through which a person types a token PIN in the window. It only collects the
// text: the caller hands it to the token, and the field is emptied as soon as it was read.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "core/secure_string.hpp"

namespace tavrel::ui {

// A PIN field: dots while hidden, an eye at its end to show the digits, at most 8 characters, a
// numeric keyboard where the system has one, and letters still accepted (some cards use them).
class PinField : public QLineEdit {
public:
    explicit PinField(QWidget *parent = nullptr);
    bool obscured() const { return echoMode() == QLineEdit::Password; }
    void toggleObscured();
    // The typed PIN, moved out of the field.
    core::SecureString take();
    QAction *eyeAction() const { return eye_; }

private:
    QAction *eye_;
};

// What the PIN prompt says about the token before the person types.
struct PinPrompt {
    QString title;
    QString message;
    QString warning;            // empty when the token reports nothing unusual
    bool confirmTwice = false;  // the next wrong PIN locks the token
};

class PinInputDialog : public QDialog {
public:
    PinInputDialog(const QString &title, const QString &message, QWidget *parent = nullptr);
    ~PinInputDialog() override;

    // Opens the dialog modally: the PIN, or nothing when the person cancelled.
    static std::optional<core::SecureString> ask(QWidget *parent, const PinPrompt &prompt);

    PinField *field() const { return field_; }
    // A line above the field about the token's PIN state. With `confirmTwice`, the first press of
    // Confirm (or Enter) only asks for a second one: the next wrong PIN would lock the token.
    void setWarning(const QString &text, bool confirmTwice);
    QString warning() const { return warning_->isHidden() ? QString() : warning_->text(); }
    // Confirm and Enter close the dialog only once the PIN has at least 4 characters.
    static constexpr int kMinimumLength = 4;

private:
    void confirm();
    PinField *field_;
    QLabel *warning_;
    QPushButton *confirm_;
    bool confirmTwice_ = false;
    bool armed_ = false;
};

}  // namespace tavrel::ui
