// The implementation of what log_notifier.hpp declares;
// it may use core, platform and nlohmann/json.
#include "logs/log_notifier.hpp"

namespace tavrel::logs {

// Writes and clears log entries through the repository and then replaces the state the screen
// shows, with refresh reading the list again under the filter held in that state.
void LogNotifier::addLog(core::LogLevel level, const std::string &source, const std::string &message,
                         const std::optional<std::string> &details) {
    repository_.log(level, source, message, details);
    refresh();
}

void LogNotifier::refresh() {
    updateState([this](const LogState &s) { return s.copyEntries(repository_.getEntries(s.filter)); });
}

void LogNotifier::clear() {
    repository_.clear();
    updateState([](const LogState &s) { return s.copyEntries({}); });
}

void LogNotifier::setFilter(std::optional<core::LogLevel> level) {
    updateState([&](const LogState &s) { return s.withFilter(level); });
    // The filter has to be in the state first, because refresh queries with it.
    refresh();
}

}  // namespace tavrel::logs
