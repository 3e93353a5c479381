// Writing and starting apply-update.sh on POSIX systems.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = script.string();
    char shell[] = "/bin/sh";
    char *argv[] = {shell, const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {rc, std::generic_category()};
    return {};
}

}  // namespace tavrel::platform
