/*
 * Builds the places where browsers keep their profiles and where their executables may be
 * installed, and starts programs or hands an address to the shell. Paths are put together from
 * environment variables and are not checked for existence here, so a caller gets candidates rather
 * than findings. startDetachedProcess runs a given program with a command line quoted argument by
 * argument, while openWithSystemHandler leaves the choice of program to Windows.
 */
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/win32/wide_text.hpp"

#include <cstdlib>

#include "platform/browser_locations.hpp"

namespace tavrel::platform {

using win32::quotedArgument;
using win32::widen;

namespace {

// An unset variable counts as an empty text.
std::filesystem::path variable(const wchar_t *name) {
    const wchar_t *value = _wgetenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

// The fallback also replaces a variable that is set but empty, because variable() returns an empty
// path for both cases.
std::filesystem::path variableOr(const wchar_t *name, const wchar_t *fallback) {
    const auto value = variable(name);
    return value.empty() ? std::filesystem::path(fallback) : value;
}

}  // namespace

std::vector<BrowserProfileRoot> browserProfileRoots() {
    const auto local = variable(L"LOCALAPPDATA");
    const auto roaming = variable(L"APPDATA");
    return {
        {"Google Chrome", core::BrowserFamily::chromium, local / "Google" / "Chrome" / "User Data"},
        {"Microsoft Edge", core::BrowserFamily::chromium, local / "Microsoft" / "Edge" / "User Data"},
        {"Brave", core::BrowserFamily::chromium, local / "BraveSoftware" / "Brave-Browser" / "User Data"},
        {"Mozilla Firefox", core::BrowserFamily::firefox, roaming / "Mozilla" / "Firefox"},
    };
}

// The name must match exactly; an unknown one gives an empty list. "Chromium" is accepted here
// although browserProfileRoots() does not list it.
std::vector<std::filesystem::path> browserExecutableCandidates(const std::string &name) {
    const auto programFiles = variableOr(L"ProgramFiles", L"C:\\Program Files");
    const auto programFilesX86 = variableOr(L"ProgramFiles(x86)", L"C:\\Program Files (x86)");
    const auto local = variable(L"LOCALAPPDATA");
    std::vector<std::filesystem::path> out;
    if (name == "Google Chrome") {
        out = {programFiles / "Google\\Chrome\\Application\\chrome.exe",
               programFilesX86 / "Google\\Chrome\\Application\\chrome.exe"};
        // Without LOCALAPPDATA the per-user candidate is left out, since joining to an empty base
        // would give a relative path that depends on the current folder.
        if (!local.empty()) out.push_back(local / "Google\\Chrome\\Application\\chrome.exe");
    } else if (name == "Microsoft Edge") {
        // Edge normally installs under Program Files (x86), on 64-bit Windows too, so that folder
        // comes first here.
        out = {programFilesX86 / "Microsoft\\Edge\\Application\\msedge.exe",
               programFiles / "Microsoft\\Edge\\Application\\msedge.exe"};
    } else if (name == "Brave") {
        out = {programFiles / "BraveSoftware\\Brave-Browser\\Application\\brave.exe",
               programFilesX86 / "BraveSoftware\\Brave-Browser\\Application\\brave.exe"};
        if (!local.empty()) out.push_back(local / "BraveSoftware\\Brave-Browser\\Application\\brave.exe");
    } else if (name == "Chromium") {
        if (!local.empty()) out.push_back(local / "Chromium\\Application\\chrome.exe");
        out.push_back(programFiles / "Chromium\\Application\\chrome.exe");
    } else if (name == "Mozilla Firefox") {
        out = {programFiles / "Mozilla Firefox\\firefox.exe", programFilesX86 / "Mozilla Firefox\\firefox.exe"};
    }
    return out;
}

bool startDetachedProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments) {
    // CreateProcessW takes one string for all arguments. The program is repeated as the first of
    // them, as a C program expects in argv[0], and quoting each part keeps one with spaces whole.
    std::wstring commandLine = quotedArgument(program.wstring());
    for (const auto &argument : arguments) commandLine += L" " + quotedArgument(widen(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // Success means only that the process was created, not that it ran well.
    if (!CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    // Closing these handles does not end the new process; keeping them would leak two handles for
    // each launch.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool openWithSystemHandler(const std::string &address) {
    const auto result = ShellExecuteW(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The returned handle is really a number: values above 32 mean success, the rest are error
    // codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace tavrel::platform
