#include "platform/os/environment.hpp"

#include <windows.h>

#include <vector>

namespace tavrel::platform::os {

std::optional<std::filesystem::path> environmentVariable(const char *name) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size <= 1) return std::nullopt;
    std::vector<wchar_t> buffer(size);
    const DWORD written = GetEnvironmentVariableW(wide.c_str(), buffer.data(), size);
    if (written == 0 || written >= size) return std::nullopt;
    return std::filesystem::path(std::wstring(buffer.data(), written));
}

std::optional<std::filesystem::path> userDataFolder() {
    return std::nullopt;
}

int processId() {
    return static_cast<int>(GetCurrentProcessId());
}

}  // namespace tavrel::platform::os
