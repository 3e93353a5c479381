#include "platform/os/environment.hpp"

#include <cstdlib>

#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tavrel::platform::os {

std::optional<std::filesystem::path> environmentVariable(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> userDataFolder() {
    if (auto xdg = environmentVariable("XDG_DATA_HOME")) return xdg;
    if (auto home = environmentVariable("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

void keepMemoryOutOfDumps() {
#ifdef __linux__
    // Not dumpable: no core file, and /proc/PID/mem and ptrace are closed to the user's other
    // processes.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    const struct rlimit none { 0, 0 };
    (void)::setrlimit(RLIMIT_CORE, &none);
#ifdef __GLIBC__
    // Freed memory is overwritten: the libraries we read requests with (HTTP, JSON) free their
    // buffers without wiping them, and a PIN from a page passes through those buffers.
    (void)::mallopt(M_PERTURB, 0x5a);
#endif
}

int processId() {
    return static_cast<int>(::getpid());
}

}  // namespace tavrel::platform::os
