/*
 * Reads and changes settings by field name, with text coming in and JSON going out. One static
 * table ties each name to a getter and a setter built around a pointer to the AppSettings member.
 * setSettingsField finds the entry and runs its setter, which checks the text before it assigns;
 * settingsToJson runs the getters. The origin and grant parsers serve both the checks and
 * pageAllowed, so both read a list the same way.
 */
#include "settings/settings_fields.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>

namespace tavrel::settings {
namespace {

using Json = nlohmann::ordered_json;
using Setter = std::function<std::optional<std::string>(AppSettings &, const std::string &)>;
using Getter = std::function<Json(const AppSettings &)>;
// Gives what the field allows, in words, when a value is not allowed; none when it is.
using Check = std::function<std::optional<std::string>(const std::string &)>;

// get masks a secret itself, so the flag below and the getter have to agree. set returns none on
// success or, with the settings left unchanged, the full error text.
struct Field {
    std::string name;
    Getter get;
    Setter set;
    bool secret = false;
};

template <typename E>
Field enumField(std::string name, E AppSettings::*member) {
    return {name, [member](const AppSettings &s) { return Json(std::string(core::name(s.*member))); },
            [member, name](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                auto parsed = core::fromName<E>(v);
                if (!parsed) {
                    std::string allowed;
                    for (auto n : core::EnumTraits<E>::names) allowed += (allowed.empty() ? "" : ", ") + std::string(n);
                    return "invalid value for " + name + ": \"" + v + "\" (one of: " + allowed + ")";
                }
                s.*member = *parsed;
                return std::nullopt;
            }};
}

Field boolField(std::string name, bool AppSettings::*member) {
    return {name, [member](const AppSettings &s) { return Json(s.*member); },
            [member, name](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                if (v == "true") {
                    s.*member = true;
                } else if (v == "false") {
                    s.*member = false;
                } else {
                    return "invalid value for " + name + ": \"" + v + "\" (true or false)";
                }
                return std::nullopt;
            }};
}

// A whole number within [low, high], written in plain decimal digits.
Field intField(std::string name, int AppSettings::*member, int low, int high) {
    return {name, [member](const AppSettings &s) { return Json(s.*member); },
            [member, name, low, high](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                int parsed = 0;
                const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), parsed);
                // from_chars skips no spaces, takes no plus sign and reports overflow as an error.
                // It stops at the first character it cannot use, so the end test is what refuses
                // "24h", which parses as 24 with one character left over.
                if (v.empty() || error != std::errc{} || end != v.data() + v.size() || parsed < low || parsed > high) {
                    return "invalid value for " + name + ": \"" + v + "\" (a whole number from " + std::to_string(low) +
                           " to " + std::to_string(high) + ")";
                }
                s.*member = parsed;
                return std::nullopt;
            }};
}

std::optional<std::string> refused(const std::string &name, const std::string &value, const std::string &allowed) {
    return "invalid value for " + name + ": \"" + value + "\" (" + allowed + ")";
}

// Control characters have no place in any text setting: they only hide what a value really is.
bool hasControlCharacters(const std::string &v) {
    // The parameter has to be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // -61, count as below 0x20 and get accented text refused.
    return std::any_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<std::string> anyText(const std::string &v) {
    if (hasControlCharacters(v)) return "text without control characters";
    return std::nullopt;
}

std::optional<std::string> supportedLanguage(const std::string &v) {
    if (isSupportedLanguage(v)) return std::nullopt;
    std::string allowed;
    for (const char *lang : kSupportedLanguages) allowed += (allowed.empty() ? "" : ", ") + std::string(lang);
    return "one of: " + allowed;
}

// The module is loaded from this path: an absolute path to a file that is there now. The empty
// text clears it.
std::optional<std::string> modulePath(const std::string &v) {
    if (v.empty()) return std::nullopt;
    const std::filesystem::path path(v);
    std::error_code ec;
    // With ec, a path that cannot be examined counts as no regular file instead of throwing out of
    // the setter.
    if (!hasControlCharacters(v) && path.is_absolute() && std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    return "the full path of an existing PKCS#11 module file, or \"\" to clear it";
}

std::optional<std::string> httpUrl(const std::string &v) {
    if (v.empty()) return std::nullopt;
    const bool scheme = v.starts_with("http://") || v.starts_with("https://");
    const auto host = v.substr(v.find("//") + 2);
    const bool spaces = std::any_of(v.begin(), v.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    if (scheme && !spaces && !host.empty() && host.front() != '/') return std::nullopt;
    return "an http:// or https:// URL, or \"\" to clear it";
}

// Browser extension identifiers: a store id of 32 letters a to p, or a Firefox id such as
// name@example.org or {uuid}.
bool isExtensionId(const std::string &id) {
    if (id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; })) return true;
    if (id.empty() || id.size() > 80) return false;
    const bool charsOk = std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '@' || c == '.' || c == '_' || c == '-' || c == '{' || c == '}';
    });
    // Outside the store form an id needs an @ somewhere or braces at both ends. The empty text was
    // refused above, so front and back have a character to read.
    return charsOk && (id.find('@') != std::string::npos || (id.front() == '{' && id.back() == '}'));
}

// Items are not trimmed, so a space after a comma is refused. An empty list passes but an empty
// item does not: for "x@y," the second round starts at 4, the size of the text, and checks an
// empty identifier.
std::optional<std::string> extensionIdList(const std::string &v) {
    std::size_t start = 0;
    while (!v.empty() && start <= v.size()) {
        const auto comma = std::min(v.find(',', start), v.size());
        if (!isExtensionId(v.substr(start, comma - start))) {
            return "extension identifiers separated by commas: 32 letters a-p, or a Firefox id such as "
                   "name@example.org";
        }
        start = comma + 1;
    }
    return std::nullopt;
}

// The empty text gives no items and passes, which clears the list; a stray comma gives an empty
// item, which isWebOrigin refuses.
std::optional<std::string> originList(const std::string &v) {
    for (const auto &origin : splitOriginList(v)) {
        if (!isWebOrigin(origin)) {
            return "web origins separated by commas, each scheme://host or scheme://host:port with no path, "
                   "never \"null\"";
        }
    }
    return std::nullopt;
}

std::optional<std::string> grantList(const std::string &v) {
    for (const auto &entry : splitOriginList(v)) {
        // parseGrants silently drops what it cannot read, so each entry is parsed alone and must
        // come back as exactly one grant. A repeated entry passes, being counted by itself.
        if (parseGrants(entry).size() != 1) {
            return "grants separated by commas, each \"terminals ORIGIN\" or \"sign ORIGIN\"";
        }
    }
    return std::nullopt;
}

std::optional<std::string> storeExtensionId(const std::string &v) {
    if (v.empty()) return std::nullopt;
    if (v.size() == 32 && std::all_of(v.begin(), v.end(), [](char c) { return c >= 'a' && c <= 'p'; })) {
        return std::nullopt;
    }
    return "an extension store identifier of 32 letters a to p, or \"\" for the built-in one";
}

std::optional<std::string> serverHost(const std::string &v) {
    if (isServerHost(v)) return std::nullopt;
    return "a host name such as updates.example.com, with \":port\" when it is not 443";
}

// The empty text has no special case: the check decides, so anyText lets it through and serverHost
// refuses it.
Field textField(std::string name, std::string AppSettings::*member, Check check = anyText) {
    return {name, [member](const AppSettings &s) { return Json(s.*member); },
            [member, name, check](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                if (auto allowed = check(v)) return refused(name, v, *allowed);
                s.*member = v;
                return std::nullopt;
            }};
}

Field optionalField(std::string name, std::optional<std::string> AppSettings::*member, Check check,
                    bool secret = false) {
    return {name,
            [member, secret](const AppSettings &s) {
                const auto &v = s.*member;
                // Unset reads as null and empty as empty text, even for a secret, so a caller can
                // tell whether one is there without seeing it.
                if (!v) return Json(nullptr);
                if (secret) return Json(v->empty() ? std::string() : std::string(kMaskedSecret));
                return Json(*v);
            },
            [member, name, check, secret](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                // A secret is never repeated in a message, not even a refused one.
                if (auto allowed = check(v)) return refused(name, secret ? std::string(kMaskedSecret) : v, *allowed);
                // Empty text is stored as a present but empty value, so after clearing, the getter
                // gives "" and not null.
                s.*member = v;
                return std::nullopt;
            },
            secret};
}

// Behaves like optionalField with secret set, for a member held as SharedSecret, whose type that
// function's member pointer cannot take.
Field secretField(std::string name, std::optional<core::SharedSecret> AppSettings::*member) {
    return {name,
            [member](const AppSettings &s) {
                const auto &v = s.*member;
                if (!v) return Json(nullptr);
                return Json(v->empty() ? std::string() : std::string(kMaskedSecret));
            },
            [member, name](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                // A secret is never repeated in a message, not even a refused one.
                if (auto allowed = anyText(v)) return refused(name, std::string(kMaskedSecret), *allowed);
                s.*member = core::SharedSecret(v);
                return std::nullopt;
            },
            true};
}

// Built on first use and never changed, so the pointers findField hands out stay valid. The order
// here is also that of settingsFieldNames and of the JSON keys. Callers look fields up by these
// names, so renaming one makes the old name unknown.
const std::vector<Field> &fields() {
    static const std::vector<Field> table = {
        enumField("providerType", &AppSettings::providerType),
        enumField("defaultHashAlgorithm", &AppSettings::defaultHashAlgorithm),
        enumField("defaultSignatureLevel", &AppSettings::defaultSignatureLevel),
        optionalField("outputDirectory", &AppSettings::outputDirectory, anyText),
        boolField("showDiagnostics", &AppSettings::showDiagnostics),
        optionalField("pkcs11LibraryPath", &AppSettings::pkcs11LibraryPath, modulePath),
        optionalField("timestampServerUrl", &AppSettings::timestampServerUrl, httpUrl),
        optionalField("timestampUsername", &AppSettings::timestampUsername, anyText, true),
        secretField("timestampPassword", &AppSettings::timestampPassword),
        boolField("launchAtStartup", &AppSettings::launchAtStartup),
        boolField("minimizeToTray", &AppSettings::minimizeToTray),
        boolField("closeToTray", &AppSettings::closeToTray),
        boolField("startMinimized", &AppSettings::startMinimized),
        textField("nmhExtensionIds", &AppSettings::nmhExtensionIds, extensionIdList),
        textField("languageCode", &AppSettings::languageCode, supportedLanguage),
        boolField("skipBrowserExtensionCheck", &AppSettings::skipBrowserExtensionCheck),
        optionalField("webStoreExtensionId", &AppSettings::webStoreExtensionId, storeExtensionId),
        intField("maxRevocationAgeHours", &AppSettings::maxRevocationAgeHours, kMinRevocationAgeHours,
                 kMaxRevocationAgeHours),
        boolField("requireRevocation", &AppSettings::requireRevocation),
        textField("makerServerHost", &AppSettings::makerServerHost, serverHost),
        textField("bridgeAllowedOrigins", &AppSettings::bridgeAllowedOrigins, originList),
        textField("bridgeGrants", &AppSettings::bridgeGrants, grantList),
    };
    return table;
}

const Field *findField(std::string_view name) {
    for (const auto &f : fields()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

}  // namespace

std::vector<BridgeGrant> parseGrants(const std::string &text) {
    std::vector<BridgeGrant> out;
    for (const auto &entry : splitOriginList(text)) {
        const auto space = entry.find(' ');
        if (space == std::string::npos) continue;
        const auto word = entry.substr(0, space);
        // Several spaces may separate word and origin. splitOriginList trimmed the entry, so
        // something other than a space follows and the search cannot give npos.
        auto origin = entry.substr(entry.find_first_not_of(' ', space));
        if (!isWebOrigin(origin) || (word != "terminals" && word != "sign")) continue;
        BridgeGrant grant{word == "sign" ? BridgeRight::sign : BridgeRight::terminals, std::move(origin)};
        if (std::find(out.begin(), out.end(), grant) == out.end()) out.push_back(std::move(grant));
    }
    return out;
}

std::string joinGrants(const std::vector<BridgeGrant> &grants) {
    std::string out;
    for (const auto &g : grants) {
        out += (out.empty() ? "" : ",") + std::string(g.right == BridgeRight::sign ? "sign " : "terminals ") + g.origin;
    }
    return out;
}

// A sign grant also answers for terminals, but a terminals grant does not answer for sign. Origins
// are compared as exact text, port included.
bool granted(const std::vector<BridgeGrant> &grants, const std::string &origin, BridgeRight right) {
    return std::any_of(grants.begin(), grants.end(), [&](const BridgeGrant &g) {
        return g.origin == origin && (g.right == right || g.right == BridgeRight::sign);
    });
}

// An origin in bridgeAllowedOrigins passes for either right; the grants are consulted only when it
// is not listed there. The texts are parsed on each call, so changed settings count at once.
bool pageAllowed(const AppSettings &settings, const std::string &origin, BridgeRight right) {
    const auto listed = splitOriginList(settings.bridgeAllowedOrigins);
    return std::find(listed.begin(), listed.end(), origin) != listed.end() ||
           granted(parseGrants(settings.bridgeGrants), origin, right);
}

// Parsing and joining again also drops unreadable entries and repeats from the old text. A new
// grant goes last; one already there is not added twice.
std::string withGrant(const std::string &grants, const BridgeGrant &grant) {
    auto all = parseGrants(grants);
    if (std::find(all.begin(), all.end(), grant) == all.end()) all.push_back(grant);
    return joinGrants(all);
}

// Empty items are kept, so that the checks can refuse them: "a, b," gives "a", "b" and "". After
// the last comma start is 5, equal to the size, and the <= lets that final round run. With no
// comma ahead, min turns npos into the size, which ends the loop.
std::vector<std::string> splitOriginList(const std::string &list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        const auto comma = std::min(list.find(',', start), list.size());
        auto item = list.substr(start, comma - start);
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        out.push_back(first == std::string::npos ? std::string() : item.substr(first, last - first + 1));
        start = comma + 1;
    }
    return out;
}

bool isWebOrigin(std::string_view origin) {
    // What a browser sends in an Origin header: lower-case scheme and host, a port only when it
    // is not the scheme's default, never a path, a query, user information or a trailing slash.
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) return false;
    const auto scheme = origin.substr(0, separator);
    if (scheme != "http" && scheme != "https") return false;
    auto rest = origin.substr(separator + 3);
    std::string_view host = rest;
    // An IPv6 address has colons of its own, so the brackets decide where it ends: "[::1]:8080"
    // has close at 4, "::1" inside and ":8080" left in rest. A close of 1 means empty brackets.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        const auto inside = rest.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(),
                         [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; })) {
            return false;
        }
        host = rest.substr(0, close + 1);
        rest = rest.substr(close + 1);
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        // The colon stays in rest, so "a.example:" leaves ":" and is refused below, while a host
        // without a colon leaves rest empty and is done.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '.') {
            return false;
        }
        if (!std::all_of(host.begin(), host.end(),
                         [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '.' || c == '-'; })) {
            return false;
        }
    }
    if (rest.empty()) return true;
    // A colon and one to five digits make 2 to 6 characters, so the number is at most 99999 and
    // fits an int. A path after a closing bracket fails on its first character.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    const auto digits = rest.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
    // Refusing leading zeros leaves one spelling for each port, which matters because origins are
    // compared as text.
    if (digits.front() == '0') return false;
    int port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port >= 1 && port <= 65535;
}

const std::vector<std::string> &settingsFieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto &f : fields()) out.push_back(f.name);
        return out;
    }();
    return names;
}

bool isSecretField(std::string_view field) {
    const auto *f = findField(field);
    return f != nullptr && f->secret;
}

// The ordered JSON type keeps the table's order. Secrets come out masked and unset optional fields
// as null.
Json settingsToJson(const AppSettings &settings) {
    Json out = Json::object();
    for (const auto &f : fields()) out[f.name] = f.get(settings);
    return out;
}

// None means the value was stored. The change is made only in the record passed in, so keeping it
// beyond that is up to the caller.
std::optional<std::string> setSettingsField(AppSettings &settings, std::string_view field, const std::string &value) {
    const auto *f = findField(field);
    if (f == nullptr) return "unknown settings field: " + std::string(field);
    return f->set(settings, value);
}

}  // namespace tavrel::settings
