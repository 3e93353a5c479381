/*
 * Turns start at login on or off by writing or deleting a desktop entry in the user's autostart
 * folder.
 */
#include "platform/launch_at_startup.hpp"

#include "platform/atomic_file.hpp"
#include "platform/os/environment.hpp"

namespace tavrel::platform {

// An empty variable counts as unset. With only HOME=/home/u, the name "app" gives
// /home/u/.config/autostart/app.desktop; with neither variable the result is empty, which
// applyLaunchAtStartup reports as failure.
std::filesystem::path launchAtStartupEntry(const std::string &appName) {
    std::filesystem::path config;
    if (auto xdg = os::environmentVariable("XDG_CONFIG_HOME")) {
        config = *xdg;
    } else if (auto home = os::environmentVariable("HOME")) {
        config = *home / ".config";
    } else {
        return {};
    }
    return config / "autostart" / (appName + ".desktop");
}

bool applyLaunchAtStartup(bool enabled, const std::string &appName, const std::filesystem::path &executable) {
    const auto entry = launchAtStartupEntry(appName);
    if (entry.empty()) return false;
    std::error_code error;
    if (!enabled) {
        // Removing a missing entry sets no error, so turning it off twice succeeds.
        std::filesystem::remove(entry, error);
        return !error;
    }
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error) return false;
    // Exec takes the path quoted, so folders with spaces still start.
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + appName + "\nExec=\"" + executable.string() +
                             "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // The replacement's result tests true on failure, hence the negation.
    return !replaceFileAtomically(entry, text);
}

}  // namespace tavrel::platform
