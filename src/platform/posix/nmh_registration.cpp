/*
 * Lists where each supported browser looks for native messaging manifests under the user's home;
 * the registry calls do nothing here and return false.
 */
#include <cstdlib>

#include "platform/nmh_registration.hpp"

namespace tavrel::platform {

std::vector<NmhBrowser> nmhBrowsers() {
    const char *home = std::getenv("HOME");
    // Without a usable HOME the folders become relative to the working directory.
    const std::filesystem::path base = home != nullptr && *home != '\0' ? home : ".";
    const auto config = base / ".config";
    return {
        {"Google Chrome", false, config / "google-chrome" / "NativeMessagingHosts", {}},
        {"Microsoft Edge", false, config / "microsoft-edge" / "NativeMessagingHosts", {}},
        {"Chromium", false, config / "chromium" / "NativeMessagingHosts", {}},
        {"Brave", false, config / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts", {}},
        {"Mozilla Firefox", true, base / ".mozilla" / "native-messaging-hosts", {}},
    };
}

bool writeNmhRegistryKey(const NmhBrowser &, const std::string &, const std::filesystem::path &) {
    return false;
}

bool deleteNmhRegistryKey(const NmhBrowser &, const std::string &) {
    return false;
}

}  // namespace tavrel::platform
