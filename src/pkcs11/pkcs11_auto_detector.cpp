/*
 * Finds PKCS#11 modules on the machine and lists them, usable ones first. A scan has two passes:
 * the known paths of each vendor, with extracted bundled drivers put in front, then a recursive
 * search of the deep-scan roots that picks files by name. Both passes check the architecture
 * before loading a file to look for its entry point, and they share the sets of remembered paths
 * and names so that the second does not repeat the first. findFirstAvailable uses the same scan
 * but lets it stop after the first pass.
 */
#include "pkcs11/pkcs11_auto_detector.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/native_library_arch.hpp"
#include "platform/shared_library.hpp"

namespace tavrel::pkcs11 {
namespace {

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowerAscii(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// "p11" not preceded by a letter or digit and not followed by a digit: the pattern
// (^|[^a-z0-9])p11([^0-9]|$) on a lower-case name.
bool hasStandaloneP11(const std::string &name) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The search resumes one character on, as a later match may qualify where an earlier one did
    // not: in "xp11-p11.so" the match at 1 follows a letter and is refused, the one at 5 follows a
    // hyphen and is accepted.
    for (auto at = name.find("p11"); at != std::string::npos; at = name.find("p11", at + 1)) {
        const bool startOk = at == 0 || !((name[at - 1] >= 'a' && name[at - 1] <= 'z') || isDigit(name[at - 1]));
        const bool endOk = at + 3 == name.size() || !isDigit(name[at + 3]);
        if (startOk && endOk) return true;
    }
    return false;
}

// Separators and dot segments normalised; compared case-sensitively.
std::string normalised(const std::filesystem::path &path) {
    // Works on the text without touching the disk: "/usr/lib/../lib64/a.so" becomes
    // "/usr/lib64/a.so".
    return platform::pathToUtf8(path.lexically_normal().generic_u8string());
}

bool isFile(const std::filesystem::path &path) {
    // The error_code form keeps a missing or unreadable path from throwing; it is just not a file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// One key per file however it is reached: links resolved, so a module installed under one name
// and linked under another is listed once. A path that cannot be resolved keeps its own form.
std::string canonicalKey(const std::filesystem::path &path) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    return ec ? normalised(path) : normalised(resolved);
}

// What makes a file a PKCS#11 module: the loader accepts it and it exports the entry point every
// Cryptoki caller starts from. Names alone also match OpenSSL engines, helper libraries and
// text files that merely end in ".so".
bool exportsFunctionList(const std::filesystem::path &path) {
    // Opening a library can run its initialisers in this process, so callers put this test last,
    // after the cheaper ones. The loader's message is dropped, because a refusal only means the
    // file is not listed.
    std::string error;
    const auto library = platform::SharedLibrary::open(path, error);
    return library.isLoaded() && library.symbol("C_GetFunctionList") != nullptr;
}

}  // namespace

Pkcs11AutoDetector::Pkcs11AutoDetector()
    : search_{platform::driverLocations().knownDrivers, platform::deepScanRoots(), BundledDrivers()} {}

const std::vector<platform::KnownDriver> &Pkcs11AutoDetector::knownDrivers() {
    return platform::driverLocations().knownDrivers;
}

// Expects a lower-case name, since every pattern here is lower case. The exclusions come first and
// win: a name starting with "vcruntime" is refused whatever else it contains.
bool Pkcs11AutoDetector::_looksLikePkcs11(const std::string &name) {
    if (!platform::hasModuleSuffix(name)) return false;
    static const char *const runtimes[] = {"msvc", "vcomp", "vcamp", "vcruntime", "concrt", "ucrtbase", "api-ms-"};
    for (const char *prefix : runtimes) {
        if (name.starts_with(prefix)) return false;
    }
    for (const auto &prefix : platform::driverLocations().excludedPrefixes) {
        if (name.starts_with(prefix)) return false;
    }
    if (contains(name, "pkcs11")) return true;
    if (hasStandaloneP11(name)) return true;
    // Covers names the two tests above miss, such as "asep11", where a letter stands before "p11".
    static const char *const fragments[] = {"akis",   "etugra",  "aetpkss",   "asep11", "egpkcs",
                                            "etpkcs", "eps2003", "idprime",   "bit4",   "ocscryptoki",
                                            "opensc", "etoken",  "turktrust", "eimza",  "imzatr"};
    for (const char *fragment : fragments) {
        if (contains(name, fragment)) return true;
    }
    for (const auto &[fragment, vendor] : platform::driverLocations().extraVendors) {
        if (contains(name, fragment.c_str())) return true;
    }
    return false;
}

// The first match wins, so a name holding both "akis" and "bit4" gets the label of "akis". Expects
// a lower-case name. _scan compares the result with the vendors of the known rows, so a label must
// match its row's text exactly for a bundled driver to join that row.
std::string Pkcs11AutoDetector::_vendorFromFilename(const std::string &name) {
    if (contains(name, "eimza") || contains(name, "imzatr")) return "E-İMZATR";
    if (contains(name, "turktrust")) return "TÜRKTRUST";
    if (contains(name, "akis")) return "KamuSM / AKİS";
    if (contains(name, "etugra") || contains(name, "aetpkss")) return "e-Tuğra";
    if (contains(name, "egpkcs")) return "e-Güven";
    if (contains(name, "etpkcs") || contains(name, "eps2003") || contains(name, "idprime")) {
        return "SafeNet / Gemalto / Thales eToken";
    }
    if (contains(name, "bit4")) return "Bit4id";
    if (contains(name, "ocscryptoki")) return "Oberthur (IDEMIA)";
    if (contains(name, "opensc")) return "OpenSC";
    for (const auto &[fragment, vendor] : platform::driverLocations().extraVendors) {
        if (contains(name, fragment.c_str())) return vendor;
    }
    return "Bundled driver";
}

core::Result<std::vector<DetectedDriver>> Pkcs11AutoDetector::scanForDrivers() const {
    return _scan(false);
}

// With knownFirstSuffices the recursive search is skipped once the known pass has a compatible
// driver; otherwise both passes run.
core::Result<std::vector<DetectedDriver>> Pkcs11AutoDetector::_scan(bool knownFirstSuffices) const {
    std::vector<DetectedDriver> compatible;
    std::vector<DetectedDriver> incompatible;
    // Paths are held as canonical keys. Names hold the labels already listed: a bare vendor from
    // the known pass, vendor and file name from the search.
    std::set<std::string> rememberedPaths;
    std::set<std::string> rememberedNames;

    // Known locations, each vendor's shipped driver first.
    std::vector<platform::KnownDriver> table = search_.knownDrivers;
    for (const auto &extracted : search_.bundled.ensureExtracted()) {
        const std::string vendor = _vendorFromFilename(lowerAscii(platform::pathToUtf8(extracted.filename())));
        auto row = std::find_if(table.begin(), table.end(), [&](const auto &r) { return r.vendor == vendor; });
        // The insertion may move the table's storage, so row is taken from its return value.
        if (row == table.end()) row = table.insert(table.end(), platform::KnownDriver{vendor, {}});
        // Placed at the front, so it is tried before the installed paths; of two drivers for one
        // vendor, the one extracted later is tried first.
        row->paths.insert(row->paths.begin(), platform::pathToUtf8(extracted));
    }
    for (const auto &row : table) {
        // A row gives at most one entry: its first usable driver, or failing that the first
        // incompatible file met, held here until the whole row has been tried.
        std::optional<DetectedDriver> heldBack;
        bool found = false;
        for (const auto &text : row.paths) {
            const std::filesystem::path path = platform::pathFromUtf8(text);
            if (!isFile(path)) continue;
            const platform::ArchCheck arch = platform::NativeLibraryArch::check(path);
            // An undetermined architecture is not a refusal; the attempt to load the file decides.
            if (arch.compatible || arch.undetermined) {
                // Already listed under another row or name, or no module at all: the walk goes on.
                if (rememberedPaths.count(canonicalKey(path)) != 0 || !exportsFunctionList(path)) continue;
                compatible.push_back(DetectedDriver{row.vendor, text, true, {}, {}});
                rememberedPaths.insert(canonicalKey(path));
                rememberedNames.insert(row.vendor);
                found = true;
                break;
            }
            if (!heldBack) {
                heldBack = DetectedDriver{row.vendor + " (incompatible: " + arch.fileArch + ")", text, false,
                                          arch.fileArch, arch.processArch};
            }
        }
        if (!found && heldBack) {
            // Remembered so that the recursive search does not list the same file again.
            rememberedPaths.insert(canonicalKey(platform::pathFromUtf8(heldBack->path)));
            incompatible.push_back(std::move(*heldBack));
        }
    }

    // A compatible driver from the known pass heads the list whatever the search finds.
    if (knownFirstSuffices && !compatible.empty()) return compatible;

    // The recursive search, merged without repeating what the known pass found.
    for (const auto &root : search_.deepScanRoots) {
        // A missing root is skipped, but an error while asking about it fails the whole scan.
        // Errors in opening or advancing the iterator below merely end the walk of that root, and
        // what was found so far is kept.
        std::error_code ec;
        const bool exists = std::filesystem::exists(root, ec);
        if (ec) return core::AppException("Exists failed: " + platform::pathToUtf8(root) + ": " + ec.message());
        if (!exists) continue;
        std::filesystem::recursive_directory_iterator it(
            root, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code entryError;
            if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) continue;
            const std::string fileName = platform::pathToUtf8(it->path().filename());
            const std::string lower = lowerAscii(fileName);
            // The name test comes before resolving links, reading the architecture and loading, so
            // that most files of a large tree cost little.
            if (!_looksLikePkcs11(lower)) continue;
            const std::string key = canonicalKey(it->path());
            if (rememberedPaths.count(key) != 0) continue;
            const platform::ArchCheck arch = platform::NativeLibraryArch::check(it->path());
            const std::string vendor = _vendorFromFilename(lower);
            const std::string pathText = platform::pathToUtf8(it->path());
            if (arch.compatible || arch.undetermined) {
                const std::string name = vendor + " \u2014 " + fileName;
                // The same file name under the same vendor is listed once even if copies lie in
                // several folders. Nothing is remembered when the export test fails, so a
                // same-named file elsewhere still gets its turn.
                if (rememberedNames.count(name) != 0 || !exportsFunctionList(it->path())) continue;
                rememberedNames.insert(name);
                rememberedPaths.insert(key);
                compatible.push_back(DetectedDriver{name, pathText, true, {}, {}});
            } else {
                // Only the path is remembered here, so an incompatible copy does not hide a
                // compatible one of the same name.
                rememberedPaths.insert(key);
                incompatible.push_back(
                    DetectedDriver{vendor + " \u2014 " + fileName + " (incompatible: " + arch.fileArch + ")", pathText,
                                   false, arch.fileArch, arch.processArch});
            }
        }
    }

    // Incompatible drivers go last, so the front entry is one of them only when no compatible
    // driver was found.
    compatible.insert(compatible.end(), incompatible.begin(), incompatible.end());
    return compatible;
}

core::Result<std::optional<DetectedDriver>> Pkcs11AutoDetector::findFirstAvailable() const {
    auto drivers = _scan(true);
    if (drivers.isFailure()) return drivers.exception();
    // Finding nothing is a success with an empty optional; a failure means the scan itself broke
    // off.
    if (drivers.value().empty()) return std::optional<DetectedDriver>{};
    return std::optional<DetectedDriver>{drivers.value().front()};
}

// Runs a fresh detection on each call. A failed scan and an empty one both give nullopt, so a
// caller that needs the reason has to use findFirstAvailable.
std::optional<std::string> findFirstDriverPath() {
    auto first = Pkcs11AutoDetector().findFirstAvailable();
    if (first.isFailure() || !first.value()) return std::nullopt;
    return first.value()->path;
}

}  // namespace tavrel::pkcs11
