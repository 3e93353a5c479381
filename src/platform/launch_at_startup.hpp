// Start at login: Windows the HKCU Run value, Linux an XDG autostart entry
// ($XDG_CONFIG_HOME or ~/.config, then autostart/<appName>.desktop).
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::platform {

// Registers (enabled) or removes the start of `executable` at login under `appName`, with no
// arguments. False when the registration could not be written or removed.
bool applyLaunchAtStartup(bool enabled, const std::string &appName, const std::filesystem::path &executable);

// Where the Linux entry lives; empty on Windows.
std::filesystem::path launchAtStartupEntry(const std::string &appName);

}  // namespace tavrel::platform
