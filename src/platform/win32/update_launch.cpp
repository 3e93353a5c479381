// Writing and starting apply-update.cmd on Windows: "cmd /c start "" /min <script>" through the
// shell, so the script runs in a minimised window of its own and outlives the program.
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>

#include "platform/update_script.hpp"

namespace tavrel::platform {

std::string updateScriptFileName() {
    return "apply-update.cmd";
}

std::string updateScript(const UpdateScriptValues &values) {
    return windowsUpdateScript(values);
}

std::string desktopProgramFileName() {
    return "tavrel.exe";
}

std::string updatePlatformName() {
    return "windows";
}

std::optional<std::string> packageManagerOwning(const std::filesystem::path &) {
    // The per-user installation updates itself; an installer-owned one is refused by the write test.
    return std::nullopt;
}

std::error_code startUpdateScript(const std::filesystem::path &script) {
    const std::wstring parameters = L"/c start \"\" /min \"" + script.wstring() + L"\"";
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"cmd", parameters.c_str(), nullptr, SW_HIDE));
    if (result <= 32) return {static_cast<int>(GetLastError()), std::system_category()};
    return {};
}

}  // namespace tavrel::platform
