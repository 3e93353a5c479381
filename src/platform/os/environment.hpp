// Environment lookups that differ per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrel::platform::os {

// The variable's value, or none when it is unset or empty.
std::optional<std::filesystem::path> environmentVariable(const char *name);

// The platform's per-user data folder when it has one beyond APPDATA/USERPROFILE
// ($XDG_DATA_HOME or ~/.local/share on Linux; none on Windows).
std::optional<std::filesystem::path> userDataFolder();

int processId();

}  // namespace tavrel::platform::os
