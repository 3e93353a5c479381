/*
 * Carries a consent question from the thread that calls ask() to the GUI thread and brings the
 * answer back. ask() waits for its turn, queues a lambda that runs the dialog, then polls a future
 * until the lambda has set the promise. dialog_ is touched on the GUI thread only; closed_ and
 * asking_ are shared by both sides, so they stay under stateMutex_.
 */
#include "ui/consent_prompter.hpp"

#include <QTimer>
#include <future>

namespace tavrel::ui {

QtConsentPrompter::QtConsentPrompter(QWidget *window, std::chrono::milliseconds patience)
    : window_(window), patience_(patience) {}

QtConsentPrompter::~QtConsentPrompter() {
    shutDown();
}

void QtConsentPrompter::shutDown() {
    {
        std::lock_guard lock(stateMutex_);
        // Set before the open dialog is rejected, so a question still waiting for its turn finds
        // it set when that turn comes.
        closed_ = true;
    }
    if (dialog_) dialog_->reject();
}

bridge::ConsentAnswer QtConsentPrompter::ask(const bridge::ConsentRequest &request) {
    const auto wanted = [&request] { return !request.stillWanted || request.stillWanted(); };
    std::unique_lock turn(oneAtATime_, std::defer_lock);
    // Waits in slices of 200 ms: the question ahead may stay open for all of patience_, and this
    // one's page can leave meanwhile.
    while (!turn.try_lock_for(std::chrono::milliseconds(200))) {
        if (!wanted()) return {};
    }
    if (!wanted()) return {};
    {
        std::lock_guard lock(stateMutex_);
        if (closed_) return {};
    }
    // Shared, since ask() may return before the queued lambda runs; the lambda then still has a
    // promise to set.
    auto answer = std::make_shared<std::promise<bridge::ConsentAnswer>>();
    auto future = answer->get_future();
    const QString origin = QString::fromStdString(request.origin);
    const QString fileName = request.fileName ? QString::fromStdString(*request.fileName) : QString();
    const bool needsPin = request.needsPin;
    const bool posted = QMetaObject::invokeMethod(
        this,
        [this, answer, origin, fileName, needsPin, stillWanted = request.stillWanted] {
            bridge::ConsentAnswer result;
            {
                std::lock_guard lock(stateMutex_);
                if (closed_ || (stillWanted && !stillWanted())) {
                    answer->set_value(std::move(result));
                    return;
                }
                // Set under the same lock as the closed_ check: from here on the worker waits for
                // the dialog to end, even once closed_ is set.
                asking_ = true;
            }
            if (window_ && !window_->isVisible()) window_->show();
            if (window_) {
                window_->raise();
                window_->activateWindow();
            }
            BridgeConsentDialog dialog(origin, fileName, needsPin, window_);
            dialog_ = &dialog;
            // Nobody at the desk: the page gets a refusal rather than an answer that never comes.
            QTimer::singleShot(patience_, &dialog, &QDialog::reject);
            dialog.exec();
            dialog_ = nullptr;
            // A dialog ended by the timer, shutDown() or a withdrawal has not gone through
            // choose(), so its choice is still refuse and result keeps its default.
            switch (dialog.choice()) {
                case BridgeConsentDialog::Choice::allowOnce:
                    result.decision = bridge::ConsentDecision::allowOnce;
                    break;
                case BridgeConsentDialog::Choice::alwaysAllow:
                    result.decision = bridge::ConsentDecision::alwaysAllow;
                    break;
                case BridgeConsentDialog::Choice::refuse: break;
            }
            if (result.decision != bridge::ConsentDecision::refuse && dialog.pinField()) {
                result.pin = dialog.pinField()->take();
            }
            {
                std::lock_guard lock(stateMutex_);
                asking_ = false;
            }
            answer->set_value(std::move(result));
        },
        Qt::QueuedConnection);
    if (!posted) return {};
    // The GUI thread may be gone before it runs the question (the program is closing): look again
    // now and then instead of waiting for ever.
    bool withdrawn = false;
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        {
            std::lock_guard lock(stateMutex_);
            if (closed_ && !asking_) return {};
        }
        // The page has gone: its question goes too.
        if (!withdrawn && !wanted()) {
            // Posts the rejection once, not on every pass. The loop goes on until the dialog has
            // ended, so the next question cannot open over it.
            withdrawn = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (dialog_) dialog_->reject();
                },
                Qt::QueuedConnection);
        }
    }
    if (withdrawn) return {};
    return future.get();
}

}  // namespace tavrel::ui
