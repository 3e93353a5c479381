// Registers the native-messaging host with the browsers of the current user: the host manifest
// "nmh-manifest.json" in the support folder, and per browser either a registry key pointing at
// it (Windows) or a copy named "com.orbel.tavrel.json" in the browser's own folder (elsewhere,
// where browsers look the manifest up by name). Nothing needs administrator rights.
//
// The identifiers allowed to connect are our own extension's (built in) and those the person
// entered. Chromium-family browsers read "allowed_origins", Firefox "allowed_extensions"; where a
// browser gets a file of its own it gets only its own key, since Firefox refuses a manifest with
// "allowed_origins" in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nmh_registration.hpp"

namespace tavrel::bridge {

inline constexpr const char *kNmhHostName = "com.orbel.tavrel";

struct NmhInstallResult {
    bool success = false;
    std::string message;
    std::optional<std::string> manifestPath;  // none when the manifest was not written
};

// Our extension's identifiers: the unpacked extension's Chromium id (from the public key in its
// manifest), the Chromium web store's id, the Firefox add-on id. Build configuration.
const std::vector<std::string> &builtInExtensionIds();
// The built-in Chromium web-store identifier (the default of the setting webStoreExtensionId).
const std::string &builtInWebStoreExtensionId();

// The pieces of a text split at every run of commas and white space.
std::vector<std::string> splitExtensionIds(std::string_view text);

enum class NmhManifestForm { both, chromium, firefox };

class NmhInstaller {
public:
    struct Options {
        std::filesystem::path executable;     // the host program the browsers start
        std::filesystem::path supportFolder;  // where "nmh-manifest.json" is written
        std::vector<platform::NmhBrowser> browsers;
    };
    // The running program, the support folder and every browser of this platform.
    static Options defaults();

    explicit NmhInstaller(Options options) : options_(std::move(options)) {}

    NmhInstallResult install(const std::vector<std::string> &identifiers) const;
    NmhInstallResult uninstall() const;

    // The built-in identifiers, then the entered ones trimmed, without empty ones and repeats.
    static std::vector<std::string> collectIdentifiers(const std::vector<std::string> &entered);
    // The manifest as written: two-space indentation, the keys in the browsers' documented order.
    static std::string manifestText(const std::filesystem::path &executable,
                                    const std::vector<std::string> &identifiers,
                                    NmhManifestForm form = NmhManifestForm::both);

private:
    Options options_;
};

}  // namespace tavrel::bridge
