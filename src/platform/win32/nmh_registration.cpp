/*
 * Registers a native messaging host for each browser under the current user's registry. Each host
 * has its own key below the browser's registryKey, and the key's default value is the path of the
 * manifest file. Writing and deleting build that key through keyPath, so both must get the same
 * browser and host name.
 */
#include <windows.h>

#include "platform/nmh_registration.hpp"

namespace tavrel::platform {

namespace {

std::wstring keyPath(const NmhBrowser &browser, const std::string &hostName) {
    const std::string path = browser.registryKey + "\\" + hostName;
    return std::wstring(path.begin(), path.end());  // the keys and the host name are ASCII
}

}  // namespace

// The keys are relative to HKEY_CURRENT_USER, and the Firefox entry alone has its flag set.
std::vector<NmhBrowser> nmhBrowsers() {
    return {
        {"Google Chrome", false, {}, "Software\\Google\\Chrome\\NativeMessagingHosts"},
        {"Microsoft Edge", false, {}, "Software\\Microsoft\\Edge\\NativeMessagingHosts"},
        {"Chromium", false, {}, "Software\\Chromium\\NativeMessagingHosts"},
        {"Brave", false, {}, "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts"},
        {"Mozilla Firefox", true, {}, "Software\\Mozilla\\NativeMessagingHosts"},
    };
}

bool writeNmhRegistryKey(const NmhBrowser &browser, const std::string &hostName,
                         const std::filesystem::path &manifestFile) {
    HKEY key = nullptr;
    // An existing key is opened and missing parents are created, so writing again just replaces
    // the path.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(browser, hostName).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring value = manifestFile.wstring();
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));  // the terminating zero counts
    // The null name selects the key's default value, where browsers look for the manifest path.
    const LSTATUS set = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes);
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

bool deleteNmhRegistryKey(const NmhBrowser &browser, const std::string &hostName) {
    // An absent key gives false, and so does one that has subkeys, which RegDeleteKeyW refuses to
    // delete.
    return RegDeleteKeyW(HKEY_CURRENT_USER, keyPath(browser, hostName).c_str()) == ERROR_SUCCESS;
}

}  // namespace tavrel::platform
