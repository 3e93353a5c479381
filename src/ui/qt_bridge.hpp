// The seam between the Qt-free state holders and the GUI thread: published states are handed to
// the widget on its own thread, and provider work goes to a thread pool.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>

#include <QLocale>
#include <optional>

#include "app/task_runner.hpp"
#include "core/messages.hpp"

namespace tavrel::ui {

// Text of the engine (UTF-8) as Qt shows it.
inline QString qs(const std::string &s) {
    return QString::fromStdString(s);
}

// The window's language (the default locale follows it), and what the engine said in it;
// `fallback`, the English text, when it was not said through the catalogue.
inline core::Language windowLanguage() {
    return QLocale().language() == QLocale::Turkish ? core::Language::tr : core::Language::en;
}
inline QString engineText(const std::optional<core::Message> &said, const std::string &fallback) {
    return said ? qs(core::render(*said, windowLanguage())) : qs(fallback);
}

// Calls `onChange` on `context`'s thread with every state `notifier` publishes, for as long as
// `context` lives. The notifier must outlive the context.
template <typename Notifier, typename OnChange>
void watchState(Notifier &notifier, QObject *context, OnChange onChange) {
    using State = std::decay_t<decltype(notifier.state())>;
    const auto id = notifier.addListener([context = QPointer<QObject>(context), onChange](const State &state) {
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(), [onChange, state] { onChange(state); }, Qt::QueuedConnection);
    });
    QObject::connect(context, &QObject::destroyed, [&notifier, id] { notifier.removeListener(id); });
}

// Runs `work` on a pool thread and hands its result to `done` on `context`'s thread, if `context`
// still exists then.
template <typename Result>
void offThread(QObject *context, std::function<Result()> work, std::function<void(Result)> done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<Result>(work());
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, done, result] {
                if (guard) done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

class QtTaskRunner final : public app::TaskRunner {
public:
    QtTaskRunner() { pool_.setMaxThreadCount(2); }
    ~QtTaskRunner() override { pool_.waitForDone(); }
    void run(std::function<void()> work) override { pool_.start(std::move(work)); }
    void waitForDone() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
};

}  // namespace tavrel::ui
