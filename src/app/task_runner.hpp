// Where the state holders do provider work. Token and signature work blocks on the driver, so the
// window hands it to a background runner; tests and the command line run it on the caller's thread.
#pragma once

#include <functional>

namespace tavrel::app {

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Runs `work` once, on whatever thread the runner chooses; it must not throw.
    virtual void run(std::function<void()> work) = 0;
};

class InlineTaskRunner final : public TaskRunner {
public:
    void run(std::function<void()> work) override { work(); }
};

}  // namespace tavrel::app
