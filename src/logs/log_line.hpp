// The on-disk form of a log entry (one JSON object per line, members in a fixed order) and the
// text export of the logs screen. Depends on core, platform and nlohmann/json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.hpp"

namespace tavrel::logs {

// {"id":…,"ts":…,"level":…,"source":…,"message":…[,"details":…][,"stack":…]} and a line feed.
std::string formatLogLine(const core::LogEntry &entry);

// The same, appended to a buffer, remembering the local calendar of the last second it
// rendered: the log writer formats many entries per second and the zone lookup dominates.
class LogLineFormatter {
public:
    void append(std::string &out, const core::LogEntry &entry);

private:
    std::int64_t cachedSecond_ = INT64_MIN;
    char cachedPrefix_[20] = {};  // "yyyy-MM-ddTHH:mm:ss"
};

// One stored line back to an entry; none when the line is blank, not a JSON object, or has a
// member of the wrong type. Missing members get the defaults (fresh id, `now`, info, empty texts).
std::optional<core::LogEntry> parseLogLine(std::string_view line, core::DateTime now);

// The export text, oldest entry first, whatever order the list is in.
std::string exportText(const std::vector<core::LogEntry> &entries);

}  // namespace tavrel::logs
