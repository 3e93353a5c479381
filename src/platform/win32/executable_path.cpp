/*
 * Gives the running program's path, or an empty path when Windows cannot tell it.
 */
#include "platform/executable_path.hpp"

#include <windows.h>

#include <vector>

namespace tavrel::platform {

std::filesystem::path executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // Only a length below the buffer's size proves that the path is complete.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

}  // namespace tavrel::platform
