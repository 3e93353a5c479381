/*
 * Registers the host with browsers by writing manifests that name the executable and the
 * extensions that may start it, and takes the registration back. install() merges the identifiers,
 * writes the shared manifest, then gives each browser either a copy in its own folder or a
 * registry key pointing at a file in the support folder. A browser that cannot be registered is
 * listed as skipped while the others go on.
 */
#include "bridge/nmh_installer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/executable_path.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::bridge {

namespace {

// Tells the identifiers apart by shape alone: an '@' or the word "mozilla" marks a Firefox one,
// and the rest are written as Chromium origins.
bool forFirefox(const std::string &identifier) {
    return identifier.find('@') != std::string::npos || identifier.find("mozilla") != std::string::npos;
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const auto &name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

std::string fileError(const std::filesystem::path &file, const std::error_code &error) {
    return "could not write " + file.string() + ": " + error.message();
}

// The browser's own copy of the manifest, in its folder under the host's name.
bool writeInFolder(const std::filesystem::path &folder, const std::string &text) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    // The call returns an error code, which is false when the file was written; hence the
    // negation.
    return !platform::replaceFileAtomically(folder / (std::string(kNmhHostName) + ".json"), text);
}

}  // namespace

const std::vector<std::string> &builtInExtensionIds() {
    static const std::vector<std::string> ids{TAVREL_NMH_OWN_EXTENSION_ID, TAVREL_NMH_STORE_EXTENSION_ID,
                                              TAVREL_NMH_FIREFOX_EXTENSION_ID};
    return ids;
}

const std::string &builtInWebStoreExtensionId() {
    static const std::string id = TAVREL_NMH_STORE_EXTENSION_ID;
    return id;
}

// Runs of separators count as one because empty pieces are dropped: "a, b" gives "a" and "b", and
// blank text gives an empty list.
std::vector<std::string> splitExtensionIds(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            // The piece may just have been moved from, which leaves its content unspecified, so it
            // is emptied before being filled again.
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

NmhInstaller::Options NmhInstaller::defaults() {
    return {platform::executablePath(), platform::supportFolder(), platform::nmhBrowsers()};
}

// Built-in identifiers come first, then the entered ones in their order. Each is trimmed before
// the comparison, so " abc" after "abc" adds nothing; the comparison is case-sensitive.
std::vector<std::string> NmhInstaller::collectIdentifiers(const std::vector<std::string> &entered) {
    std::vector<std::string> set;
    auto add = [&](const std::string &raw) {
        auto id = core::trim(raw);
        if (id.empty() || std::find(set.begin(), set.end(), id) != set.end()) return;
        set.push_back(std::move(id));
    };
    for (const auto &id : builtInExtensionIds()) add(id);
    for (const auto &id : entered) add(id);
    return set;
}

std::string NmhInstaller::manifestText(const std::filesystem::path &executable,
                                       const std::vector<std::string> &identifiers, NmhManifestForm form) {
    auto origins = nlohmann::ordered_json::array();
    auto extensions = nlohmann::ordered_json::array();
    for (const auto &id : identifiers) {
        if (forFirefox(id)) {
            extensions.push_back(id);
        } else {
            // Chromium expects a whole origin here, closing slash included, while Firefox takes
            // the bare identifier.
            origins.push_back("chrome-extension://" + id + "/");
        }
    }
    nlohmann::ordered_json manifest;
    manifest["name"] = kNmhHostName;
    manifest["description"] = "Tavrel native messaging host";
    manifest["path"] = executable.string();
    manifest["type"] = "stdio";
    // The form "both" gets the two lists. An empty "allowed_origins" is still written, but an
    // empty "allowed_extensions" is left out.
    if (form != NmhManifestForm::firefox) manifest["allowed_origins"] = origins;
    if (form != NmhManifestForm::chromium && !extensions.empty()) manifest["allowed_extensions"] = extensions;
    return manifest.dump(2);
}

NmhInstallResult NmhInstaller::install(const std::vector<std::string> &identifiers) const {
    try {
        const auto ids = collectIdentifiers(identifiers);
        const auto manifestFile = options_.supportFolder / "nmh-manifest.json";
        // This overload throws on failure, and the handler below turns that into a failed result.
        std::filesystem::create_directories(options_.supportFolder);
        // Written before the loop since registry keys will point at this file; if it fails, the
        // install stops before a browser is touched.
        if (const auto error = platform::replaceFileAtomically(
                manifestFile, manifestText(options_.executable, ids, NmhManifestForm::both))) {
            return {false, "Install failed: " + fileError(manifestFile, error), std::nullopt};
        }
        // Firefox refuses the shared manifest's "allowed_origins": where it is pointed at a file by
        // the registry, it gets a file of its own.
        const auto firefoxFile = options_.supportFolder / "nmh-manifest-firefox.json";

        std::vector<std::string> registered, skipped;
        for (const auto &browser : options_.browsers) {
            const auto form = browser.firefox ? NmhManifestForm::firefox : NmhManifestForm::chromium;
            bool done = false;
            // A browser with a folder is served by a file there; an empty folder means it is
            // registered through the registry.
            if (!browser.folder.empty()) {
                done = writeInFolder(browser.folder, manifestText(options_.executable, ids, form));
            } else if (browser.firefox) {
                // The key is written only once the file is in place. Browsers of this kind share
                // the one file, and each pass writes the same text to it.
                done = !platform::replaceFileAtomically(firefoxFile, manifestText(options_.executable, ids, form)) &&
                       platform::writeNmhRegistryKey(browser, kNmhHostName, firefoxFile);
            } else {
                done = platform::writeNmhRegistryKey(browser, kNmhHostName, manifestFile);
            }
            (done ? registered : skipped).push_back(browser.name);
        }
        // One registered browser is enough for success; the manifests already written stay in the
        // support folder when there is none.
        if (registered.empty()) return {false, "Could not register browser bridge in any browser.", std::nullopt};
        std::string message = "Registered for: " + joined(registered);
        if (!skipped.empty()) message += " (skipped: " + joined(skipped) + ")";
        return {true, message, manifestFile.string()};
    } catch (const std::exception &e) {
        return {false, std::string("Install failed: ") + e.what(), std::nullopt};
    }
}

// Takes back the folder copies and registry keys but leaves the manifests in the support folder.
// The result is a success even when nothing was found.
NmhInstallResult NmhInstaller::uninstall() const {
    std::vector<std::string> removed;
    for (const auto &browser : options_.browsers) {
        bool done = false;
        if (!browser.folder.empty()) {
            std::error_code error;
            // With an error code passed, this gives false both for a file that was not there and
            // for one that could not be removed, so either is left out of the message.
            done = std::filesystem::remove(browser.folder / (std::string(kNmhHostName) + ".json"), error);
        } else {
            done = platform::deleteNmhRegistryKey(browser, kNmhHostName);
        }
        if (done) removed.push_back(browser.name);
    }
    return {true, removed.empty() ? "Nothing to remove." : "Removed from: " + joined(removed), std::nullopt};
}

}  // namespace tavrel::bridge
