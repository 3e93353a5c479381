// What the rest of the program calls to log, and the state the logs screen shows.
// Depends on core, platform and nlohmann/json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/models.hpp"
#include "core/providers.hpp"
#include "core/state_notifier.hpp"

namespace tavrel::logs {

struct LogState {
    std::vector<core::LogEntry> entries;  // newest first
    std::optional<core::LogLevel> filter;

    LogState copyEntries(std::vector<core::LogEntry> list) const { return {std::move(list), filter}; }
    LogState withFilter(std::optional<core::LogLevel> level) const { return {entries, level}; }
};

class LogNotifier : public core::StateNotifier<LogState> {
public:
    explicit LogNotifier(core::LogRepository &repository) : StateNotifier(LogState{}), repository_(repository) {}

    void addLog(core::LogLevel level, const std::string &source, const std::string &message,
                const std::optional<std::string> &details = std::nullopt);
    void refresh();
    void clear();
    void setFilter(std::optional<core::LogLevel> level);

private:
    core::LogRepository &repository_;
};

}  // namespace tavrel::logs
