// The trusted CA certificates (the anchors shipped with the program) as the certificates screen
// shows them. Loaded once: a second load after a success reads nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/task_runner.hpp"
#include "core/models.hpp"
#include "core/state_notifier.hpp"
#include "logs/log_notifier.hpp"

namespace tavrel::app {

struct TrustedCertsState {
    bool isLoading = false;
    std::vector<core::CertificateInfo> certificates;
    std::optional<std::string> error;
};

class TrustedCertsNotifier : public core::StateNotifier<TrustedCertsState> {
public:
    // The anchors; throws when they cannot be read.
    using Loader = std::function<std::vector<core::CertificateInfo>()>;

    TrustedCertsNotifier(Loader loader, logs::LogNotifier &log, TaskRunner &runner);
    void load();

private:
    Loader loader_;
    logs::LogNotifier &log_;
    TaskRunner &runner_;
};

}  // namespace tavrel::app
