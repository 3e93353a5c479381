#include "platform/os/environment.hpp"

#include <cstdlib>

#include <unistd.h>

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

int processId() {
    return static_cast<int>(::getpid());
}

}  // namespace tavrel::platform::os
