// The on-disk form of a log entry (one JSON object per line, members in a fixed order) and the
// text export of the logs screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.hpp"

namespace tavrel::logs {

// {"id":…,"ts":…,"level":…,"source":…,"message":…[,"details":…][,"stack":…]} and a line feed.
std::string formatLogLine(const core::LogEntry &entry);

// One stored line back to an entry; none when the line is blank, not a JSON object, or has a
// member of the wrong type. Missing members get the defaults (fresh id, `now`, info, empty texts).
std::optional<core::LogEntry> parseLogLine(std::string_view line, core::DateTime now);

// The export text, oldest entry first, whatever order the list is in.
std::string exportText(const std::vector<core::LogEntry> &entries);

}  // namespace tavrel::logs
