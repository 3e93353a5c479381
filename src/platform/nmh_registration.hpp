// Where each browser looks for a native-messaging host manifest, per user: on Windows a registry
// key under HKEY_CURRENT_USER whose default value names the manifest file, elsewhere a folder
// that holds "<host name>.json".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::platform {

struct NmhBrowser {
    std::string name;              // as the person reads it: "Google Chrome", "Mozilla Firefox"
    bool firefox = false;          // Firefox reads "allowed_extensions", the others "allowed_origins"
    std::filesystem::path folder;  // the manifest folder; empty where a registry key is used instead
    std::string registryKey;       // below HKEY_CURRENT_USER, without the host name; Windows only
};

// The browsers in the order they are registered. The folders follow HOME.
std::vector<NmhBrowser> nmhBrowsers();

// Creates or opens HKCU\<registryKey>\<hostName> and sets its default value to the manifest's
// path. False where the registry is not used or a call failed.
bool writeNmhRegistryKey(const NmhBrowser &browser, const std::string &hostName,
                         const std::filesystem::path &manifestFile);
// Deletes that key; false when it was not there or could not be deleted.
bool deleteNmhRegistryKey(const NmhBrowser &browser, const std::string &hostName);

}  // namespace tavrel::platform
