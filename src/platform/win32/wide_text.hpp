// UTF-8 to the UTF-16 that the Win32 wide-character calls take.
#pragma once

#include <windows.h>

#include <string>

namespace tavrel::platform::win32 {

inline std::wstring widen(const std::string &text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace tavrel::platform::win32
