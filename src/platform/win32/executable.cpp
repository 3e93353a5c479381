/*
 * Finds the full path of the running program, doubling the buffer until the path fits.
 */
#include "platform/os/executable.hpp"

#include <windows.h>

#include <string>

namespace tavrel::platform::os {

std::optional<std::filesystem::path> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A truncated path fills the whole buffer: 300 characters report 260 at first, then fit
        // into 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tavrel::platform::os
