// One desktop instance per user. Native-messaging starts never ask: a browser may start any number
// of them beside the desktop instance.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel::platform {

// True when this process may go on as the user's desktop instance. The claim is held until the
// process ends and the system drops it then, so a crashed instance never blocks the next start.
// Windows: a named mutex (`lockFile` is not used). Linux: an exclusive lock on `lockFile`. When
// the claim cannot be made at all the answer is true: running unguarded beats refusing to start.
bool acquireDesktopInstance(const std::filesystem::path &lockFile);

// Restores and raises the other instance's window ("Tavrel") where the platform lets one process
// do that to another's window (Windows). Elsewhere the host asks the other instance itself.
void bringExistingWindowForward();

// The desktop instance's doorbell: "tavrel-desktop.socket" in $XDG_RUNTIME_DIR, else in
// `supportFolder` (on Windows, a named pipe of that name).
std::filesystem::path desktopInstanceSocket(const std::filesystem::path &supportFolder);

// Writes `line` to the desktop instance's doorbell and gives the line it answers (without its line
// feed); none when no instance listens or no answer came within `patience`.
std::optional<std::string> askDesktopInstance(const std::filesystem::path &socket, const std::string &line,
                                              std::chrono::milliseconds patience);

}  // namespace tavrel::platform
