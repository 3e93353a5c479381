// LoadLibraryExW-based loading. LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for the
// driver's own dependent DLLs in the driver's folder, as vendor drivers expect.
#include "platform/shared_library.hpp"

#include <windows.h>

namespace tavrel::platform {
namespace {

// Turns a Windows error code into one line of UTF-8 text. FormatMessageW allocates the buffer
// itself, which is why it gets the pointer's address and LocalFree releases it. Inserts are
// ignored because no arguments are supplied.
std::string systemMessage(DWORD code) {
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        // The first call only measures. The length excludes the terminating zero, so the text does
        // not end in one.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    // Messages written for an insert ("%1 is not a valid Win32 application") name the file here.
    for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) text.replace(at, 2, "the file");
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace

// error is written only on failure. The path should be absolute, as LOAD_WITH_ALTERED_SEARCH_PATH
// is undefined for relative ones.
SharedLibrary SharedLibrary::open(const std::filesystem::path &file, std::string &error) {
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = systemMessage(GetLastError());
        return SharedLibrary{};
    }
    return SharedLibrary{reinterpret_cast<void *>(module)};
}

void *SharedLibrary::symbol(const char *name) const noexcept {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// Pointers obtained from symbol() are not to be used after this, as the DLL may be unloaded.
// Clearing the handle makes a second call do nothing.
void SharedLibrary::reset() noexcept {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

const char *SharedLibrary::noun() noexcept {
    return "DLL";
}

}  // namespace tavrel::platform
