/*
 * Reports which of the configured browsers are present and whether the extension is installed in
 * them, purely by reading their profile folders. detect() takes each root in turn and picks the
 * scan by browser family: Chromium profiles are searched for extension manifests, Firefox profiles
 * for the add-on list in extensions.json. The first match ends a browser's scan. Missing,
 * oversized or malformed files are passed over, so they look the same as an extension that is not
 * installed.
 */
#include "bridge/browser_extension_detector.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bridge/nmh_installer.hpp"
#include "core/text.hpp"

namespace tavrel::bridge {

namespace {

namespace fs = std::filesystem;

// Profile files are small; anything large is not what we look for and is not read.
constexpr std::uintmax_t kMaxProfileFile = 16u * 1024u * 1024u;

// The size is checked before the file is opened, and a missing file already fails there. Passing
// false to parse turns off its exceptions; malformed text comes back as a discarded value instead.
std::optional<nlohmann::json> readJson(const fs::path &file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > kMaxProfileFile) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// A missing key and a value of another type both give none, so callers can fall back to another
// key or a default.
std::optional<std::string> textOf(const nlohmann::json &object, const char *key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A missing folder gives an empty list, since the error_code overloads do not throw. An error
// during the walk ends it with the folders found so far, while `kind` is separate so that one
// unreadable entry is merely skipped.
std::vector<fs::path> subfolders(const fs::path &folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->is_directory(kind)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());  // the directory's own order differs between file systems
    return out;
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which bytes above 0x7F would be
    // where char is signed.
    for (auto &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each run of other characters becomes a single hyphen, also at the start or end: "Microsoft Edge"
// gives "microsoft-edge".
std::string idOf(const std::string &name) {
    std::string id;
    bool gap = false;
    for (const char raw : lower(name)) {
        if ((raw >= 'a' && raw <= 'z') || (raw >= '0' && raw <= '9')) {
            id.push_back(raw);
            gap = false;
        } else if (!gap) {
            id.push_back('-');
            gap = true;
        }
    }
    return id;
}

// The profile folders named in profiles.ini ("Path=", relative to the root unless IsRelative=0).
std::vector<fs::path> profilesIniPaths(const fs::path &root) {
    std::vector<fs::path> out;
    std::ifstream in(root / "profiles.ini");
    std::string line;
    std::optional<fs::path> path;
    bool relative = true;
    // IsRelative may come before or after Path within a section, so a path is resolved only when
    // its section ends. Sections without a Path add nothing.
    auto flush = [&] {
        if (path) out.push_back(relative ? root / *path : *path);
        path.reset();
        relative = true;
    };
    while (std::getline(in, line)) {
        line = core::trim(line);
        if (line.starts_with("[")) flush();
        if (line.starts_with("Path=")) path = fs::path(line.substr(5));
        if (line == "IsRelative=0") relative = false;
    }
    // The last section has no following header to trigger this.
    flush();
    return out;
}

}  // namespace

// Matches the word anywhere in the name and in any letter case.
bool BrowserExtensionDetector::isOurs(const std::string &extensionName) {
    return lower(extensionName).find("tavrel") != std::string::npos;
}

std::optional<BrowserExtensionDetector::Found> BrowserExtensionDetector::scanChromium(const fs::path &root) {
    // Profiles beyond "Profile 3" are not looked at: the scan stays short on machines with many.
    for (const char *profile : {"Default", "Profile 1", "Profile 2", "Profile 3"}) {
        // The layout is Extensions, then a folder for each extension, then one for each version
        // holding manifest.json. A profile that does not exist yields no subfolders and so needs
        // no check.
        for (const auto &extension : subfolders(root / profile / "Extensions")) {
            for (const auto &version : subfolders(extension)) {
                const auto manifest = readJson(version / "manifest.json");
                if (!manifest) continue;
                const auto name = textOf(*manifest, "name");
                if (!name || !isOurs(*name)) continue;
                // Without a version text in the manifest, the name of the version folder is used.
                return Found{textOf(*manifest, "version").value_or(version.filename().string())};
            }
        }
    }
    return std::nullopt;
}

std::optional<BrowserExtensionDetector::Found> BrowserExtensionDetector::scanFirefox(const fs::path &root) {
    std::vector<fs::path> profiles;
    std::error_code error;
    if (fs::exists(root / "profiles.ini", error)) {
        // Windows keeps the profiles in "Profiles"; Linux keeps them beside profiles.ini, which
        // names them.
        profiles = subfolders(root / "Profiles");
        for (auto &named : profilesIniPaths(root)) profiles.push_back(std::move(named));
    } else {
        // Without profiles.ini, every direct subfolder is tried as a profile; those lacking a
        // readable extensions.json drop out below.
        profiles = subfolders(root);
    }
    std::set<fs::path> seen;
    for (const auto &profile : profiles) {
        // A profile can be found both in "Profiles" and through profiles.ini. Normalising makes
        // root/./Profiles/x and root/Profiles/x equal, so its file is read once.
        if (!seen.insert(profile.lexically_normal()).second) continue;
        const auto extensions = readJson(profile / "extensions.json");
        // The contains() test is required: operator[] on a const JSON object is undefined for a
        // missing key.
        if (!extensions || !extensions->is_object() || !extensions->contains("addons")) continue;
        const auto &addons = (*extensions)["addons"];
        if (!addons.is_array()) continue;
        for (const auto &addon : addons) {
            if (!addon.is_object()) continue;
            std::optional<std::string> name;
            // The name in defaultLocale takes precedence; the add-on's top-level name is used when
            // that gives no text.
            if (addon.contains("defaultLocale")) name = textOf(addon["defaultLocale"], "name");
            if (!name) name = textOf(addon, "name");
            if (name && isOurs(*name)) return Found{textOf(addon, "version")};
        }
    }
    return std::nullopt;
}

// Browser names are compared exactly. The extension id is used only in the last link, which serves
// every name not listed here.
std::string BrowserExtensionDetector::storeUrl(const std::string &name, const std::string &webStoreExtensionId) {
    if (name == "Microsoft Edge") return "https://microsoftedge.microsoft.com/addons/search/Tavrel";
    if (name == "Mozilla Firefox") return "https://addons.mozilla.org/firefox/search/?q=Tavrel";
    return "https://chromewebstore.google.com/detail/" + webStoreExtensionId;
}

std::string BrowserExtensionDetector::manageUrl(const std::string &name) {
    if (name == "Microsoft Edge") return "edge://extensions";
    if (name == "Brave") return "brave://extensions";
    if (name == "Mozilla Firefox") return "about:addons";
    return "chrome://extensions";
}

// Returns one entry for each root, in the order of roots_, even when the browser is absent; its
// links are filled in regardless.
std::vector<BrowserExtensionInfo> BrowserExtensionDetector::detect() const {
    std::vector<BrowserExtensionInfo> out;
    for (const auto &location : roots_) {
        BrowserExtensionInfo info;
        info.id = idOf(location.name);
        info.name = location.name;
        info.family = location.family;
        info.storeUrl = storeUrl(location.name, builtInWebStoreExtensionId());
        info.manageUrl = manageUrl(location.name);
        std::error_code error;
        info.browserInstalled = fs::is_directory(location.root, error);
        if (info.browserInstalled) {
            std::optional<Found> found;
            // The catch sits inside the loop, so a failed scan of one browser does not cost the
            // results of the others.
            try {
                found = location.family == core::BrowserFamily::firefox ? scanFirefox(location.root)
                                                                        : scanChromium(location.root);
            } catch (const std::exception &) {  // a scan error counts as not found
                found.reset();
            }
            // Judged by the match and not by the version: a Firefox add-on without a version text
            // still counts as installed.
            info.extensionInstalled = found.has_value();
            if (found) info.version = found->version;
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace tavrel::bridge
