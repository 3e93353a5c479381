// Which supported browsers the person has, and whether our extension is in any of their
// profiles, read from the profile folders on disk. Missing folders and unreadable or malformed
// files are skipped: detection never fails as a whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.hpp"
#include "platform/browser_locations.hpp"

namespace tavrel::bridge {

struct BrowserExtensionInfo {
    std::string id;  // the name in lower case, other runs of characters as "-": "google-chrome"
    std::string name;
    core::BrowserFamily family = core::BrowserFamily::chromium;
    bool browserInstalled = false;
    bool extensionInstalled = false;
    std::optional<std::string> version;
    std::string storeUrl;
    std::string manageUrl;
};

class BrowserExtensionDetector {
public:
    // The platform's browsers.
    BrowserExtensionDetector() : roots_(platform::browserProfileRoots()) {}
    explicit BrowserExtensionDetector(std::vector<platform::BrowserProfileRoot> roots) : roots_(std::move(roots)) {}

    // One entry per browser location, in order.
    std::vector<BrowserExtensionInfo> detect() const;
    static std::vector<std::filesystem::path> executablePaths(const std::string &name) {
        return platform::browserExecutableCandidates(name);
    }

    // An extension is ours when its name, in lower case, contains "tavrel".
    static bool isOurs(const std::string &extensionName);
    // Our extension in a Chromium-family profile root or a Firefox root, if found.
    struct Found {
        std::optional<std::string> version;
    };
    static std::optional<Found> scanChromium(const std::filesystem::path &root);
    static std::optional<Found> scanFirefox(const std::filesystem::path &root);

    // The store page and management page of a browser by its name.
    static std::string storeUrl(const std::string &name, const std::string &webStoreExtensionId);
    static std::string manageUrl(const std::string &name);

private:
    std::vector<platform::BrowserProfileRoot> roots_;
};

}  // namespace tavrel::bridge
