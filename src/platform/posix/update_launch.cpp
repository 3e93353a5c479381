// Writing and starting apply-update.sh on POSIX systems.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/update_script.hpp"

namespace tavrel::platform {

std::string updateScriptFileName() {
    return "apply-update.sh";
}

std::string updateScript(const UpdateScriptValues &values) {
    return posixUpdateScript(values);
}

std::string desktopProgramFileName() {
    return "tavrel";
}

std::string updatePlatformName() {
    return "linux";
}

// Looks for the file in dpkg's lists first and falls back on its location, so the answer rests on
// the path alone when there is no dpkg or no list names it.
std::optional<std::string> packageManagerOwning(const std::filesystem::path &installed) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The lists are compared by exact text, so links are resolved first; if that fails, the path
    // is used as given.
    const auto real = fs::weakly_canonical(installed, ec);
    const std::string path = (ec ? installed : real).string();
    const bool dpkg = fs::exists("/var/lib/dpkg/status", ec);
    const bool rpm = fs::exists("/var/lib/rpm", ec);
    // With both databases present, dpkg gives the name.
    const std::string system = dpkg ? "apt (dpkg)" : rpm ? "rpm (dnf)" : "the system's package manager";
    // dpkg keeps one list of files per package; a file it installed is a line of one of them.
    if (dpkg) {
        for (auto it = fs::directory_iterator("/var/lib/dpkg/info", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (it->path().extension() != ".list") continue;
            std::ifstream list(it->path());
            for (std::string line; std::getline(list, line);) {
                // The whole line must match: an entry for /usr/bin/tavrel-cli doesn't claim
                // /usr/bin/tavrel.
                if (line == path) return system;
            }
        }
    }
    // This prefix also covers /usr/local.
    if (path.starts_with("/usr/")) return system;
    return std::nullopt;
}

// Success means the shell was started, not that the script finished or worked.
std::error_code startUpdateScript(const std::filesystem::path &script) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return {errno, std::generic_category()};
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {errno, std::generic_category()};
    }
    // Its own session, without our terminal or pipes: it outlives us and nothing waits for it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Descriptors 0 to 2 are reopened on /dev/null, so the script can't hold our pipes open or
    // read our input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = script.string();
    char shell[] = "/bin/sh";
    // The shell gets the script as its argument, so the file needs no execute permission. The
    // array points into path, which must live until the spawn returns.
    char *argv[] = {shell, const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno isn't consulted here.
    if (rc != 0) return {rc, std::generic_category()};
    return {};
}

}  // namespace tavrel::platform
