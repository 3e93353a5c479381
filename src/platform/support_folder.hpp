// The per-user folder that holds settings, logs, the trust list and diagnostic files.
#pragma once

#include <filesystem>
#include <optional>

namespace tavrel::platform {

// The folder, created with its parents when missing (creation errors are ignored here; the
// writers that use the folder fall back on their own), and the first time in a process made the
// owner's alone with everything in it (folders 0700, files without group and other rights). An
// override (the command line's --support-dir, tests) replaces the lookup entirely.
std::filesystem::path supportFolder();

// A file or folder the program keeps for its user alone (settings, logs): no rights for the group
// or other users. Errors are ignored; the next start mends what is left.
void keepToOwner(const std::filesystem::path &path);

// Replaces the lookup for the rest of the process; none goes back to the lookup.
void setSupportFolderOverride(std::optional<std::filesystem::path> folder);

// The lookup itself, without creating anything: APPDATA, then USERPROFILE, then the platform's
// own per-user data folder, then "."; joined with "com.tavrel/tavrel".
std::filesystem::path locateSupportFolder();

}  // namespace tavrel::platform
