// One desktop instance per user. Native-messaging starts never ask: a browser may start any number
// of them beside the desktop instance.
#pragma once

#include <filesystem>

namespace tavrel::platform {

// True when this process may go on as the user's desktop instance. The claim is held until the
// process ends and the system drops it then, so a crashed instance never blocks the next start.
// Windows: a named mutex (`lockFile` is not used). Linux: an exclusive lock on `lockFile`. When
// the claim cannot be made at all the answer is true: running unguarded beats refusing to start.
bool acquireDesktopInstance(const std::filesystem::path &lockFile);

// Restores and raises the other instance's window ("Tavrel") where the platform lets one process
// do that to another's window (Windows). Elsewhere the host asks the other instance itself.
void bringExistingWindowForward();

}  // namespace tavrel::platform
