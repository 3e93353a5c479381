// The desktop instance's answer to the bridge's question "may this page use the token?": the
// consent dialog, shown on the GUI thread while the bridge's worker waits. Questions are asked one
// at a time; a question nobody answers in two minutes, or one asked while the program is closing,
// is refused.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <mutex>

#include "bridge/consent_prompter.hpp"
#include "ui/dialogs/bridge_consent_dialog.hpp"

namespace tavrel::ui {

class QtConsentPrompter : public QObject, public bridge::ConsentPrompter {
public:
    // `window` is shown and raised before the question, so the person sees where it comes from.
    explicit QtConsentPrompter(QWidget *window, std::chrono::milliseconds patience = std::chrono::minutes(2));
    ~QtConsentPrompter() override;

    bridge::ConsentAnswer ask(const bridge::ConsentRequest &request) override;

    // Refuses the open question and every later one (the program is closing). GUI thread.
    void shutDown();
    // The open dialog, if any (for tests). GUI thread.
    BridgeConsentDialog *openDialog() const { return dialog_; }

private:
    QPointer<QWidget> window_;
    std::chrono::milliseconds patience_;
    std::timed_mutex oneAtATime_;
    std::mutex stateMutex_;
    bool closed_ = false;
    bool asking_ = false;  // a dialog is open on the GUI thread
    QPointer<BridgeConsentDialog> dialog_;
};

}  // namespace tavrel::ui
