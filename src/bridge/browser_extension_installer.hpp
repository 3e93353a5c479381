// Helps the person install our extension: opens its store page in the browser the row is for,
// or, when that browser's program is not found, through the system's handler for addresses.
#pragma once

#include <functional>
#include <string>

#include "bridge/browser_extension_detector.hpp"

namespace tavrel::bridge {

struct BrowserExtensionInstallResult {
    std::string message;  // shown under the browser's row
};

class BrowserExtensionInstaller {
public:
    // `webStoreExtensionId`: the trimmed setting, or the built-in id when that is empty; it picks
    // the Chromium web store's page.
    static BrowserExtensionInstallResult install(const BrowserExtensionInfo &info,
                                                 const std::string &webStoreExtensionId);

    // Opens the address in the named browser: its first existing program, started with the
    // address as its only argument, else the system's handler. True when something opened it.
    static bool openInBrowser(const std::string &browserName, const std::string &address);
};

}  // namespace tavrel::bridge
