/*
 * Picks the store address for a detected browser, tries to open it, and turns the outcome into a
 * message; it does not check whether the extension was then added.
 */
#include "bridge/browser_extension_installer.hpp"

#include "bridge/nmh_installer.hpp"
#include "core/text.hpp"

namespace tavrel::bridge {

bool BrowserExtensionInstaller::openInBrowser(const std::string &browserName, const std::string &address) {
    try {
        for (const auto &program : BrowserExtensionDetector::executablePaths(browserName)) {
            std::error_code error;
            // With the error code, a path that cannot be checked counts as missing instead of
            // throwing, and the next candidate is tried.
            if (!std::filesystem::exists(program, error)) continue;
            if (platform::startDetachedProcess(program, {address})) return true;
        }
        return platform::openWithSystemHandler(address);
    } catch (const std::exception &) {
        return false;
    }
}

BrowserExtensionInstallResult BrowserExtensionInstaller::install(const BrowserExtensionInfo &info,
                                                                 const std::string &webStoreExtensionId) {
    if (info.extensionInstalled) return {"Already installed"};
    const auto id = core::trim(webStoreExtensionId);
    // Only a Chromium-family entry already pointing at the Chrome web store has its address
    // rebuilt from the id, so a setting of "  " trims to empty and takes the built-in one; other
    // entries keep their own storeUrl and ignore the setting.
    const auto address =
        info.family == core::BrowserFamily::chromium && info.storeUrl.starts_with("https://chromewebstore.")
            ? BrowserExtensionDetector::storeUrl(info.name, id.empty() ? builtInWebStoreExtensionId() : id)
            : info.storeUrl;
    const bool opened = openInBrowser(info.name, address);
    if (info.family == core::BrowserFamily::firefox) {
        return {opened ? "Opened Firefox add-ons page." : "Could not open Firefox add-ons."};
    }
    return {opened ? "Opened the extension store." : "Could not open the store URL."};
}

}  // namespace tavrel::bridge
