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

// A process that may hold a PIN leaves no copy of its memory behind: no core dump, no crash-report
// dump, and (on Linux) no other process of the same user may read its memory; with glibc, memory
// is overwritten when it is freed.
void keepMemoryOutOfDumps();

}  // namespace tavrel::platform::os
