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

void keepMemoryOutOfDumps() {
    // No crash dialog and no Windows Error Reporting dump of this program's memory.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const wchar_t *name = path;
    for (const wchar_t *c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    // Windows Error Reporting's exclusion list, looked up at run time: wer.dll is not on every edition.
    using Exclude = HRESULT(WINAPI *)(PCWSTR, BOOL);
    if (HMODULE wer = LoadLibraryW(L"wer.dll")) {
        if (auto exclude =
                reinterpret_cast<Exclude>(reinterpret_cast<void *>(GetProcAddress(wer, "WerAddExcludedApplication")))) {
            (void)exclude(name, FALSE);
        }
    }
}

}  // namespace tavrel::platform::os
