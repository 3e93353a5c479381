// AppSettings field by field, by field name: for the command line and diagnostics. Credentials
// are never shown, only whether they are set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/app_settings.hpp"

namespace tavrel::settings {

inline constexpr std::string_view kMaskedSecret = "********";

// The field names in declaration order.
const std::vector<std::string> &settingsFieldNames();
bool isSecretField(std::string_view field);

// The record as a JSON object with the field names; secrets masked, unset optionals null,
// enums by member name.
nlohmann::ordered_json settingsToJson(const AppSettings &settings);

// Sets one field from its text form (enums by member name, booleans "true"/"false").
// Gives an error message when the field or the value is not accepted.
std::optional<std::string> setSettingsField(AppSettings &settings, std::string_view field, const std::string &value);

// The entries of a comma-separated list (bridgeAllowedOrigins), blanks around each trimmed; none
// for the empty text.
std::vector<std::string> splitOriginList(const std::string &list);
// A web origin as browsers send it: http or https, a lower-case host name, IPv4 address or
// bracketed IPv6 address, and an optional port 1-65535; no path. "null" is not one.
bool isWebOrigin(std::string_view origin);

// What a page was allowed in the bridge's question: to list the tokens, or to sign without being
// asked each time (which includes listing them).
enum class BridgeRight { terminals, sign };
struct BridgeGrant {
    BridgeRight right = BridgeRight::terminals;
    std::string origin;
    friend bool operator==(const BridgeGrant &, const BridgeGrant &) = default;
};
// The grants of a bridgeGrants text; malformed entries are left out.
std::vector<BridgeGrant> parseGrants(const std::string &text);
std::string joinGrants(const std::vector<BridgeGrant> &grants);
// Whether `grants` let `origin` do what `right` names.
bool granted(const std::vector<BridgeGrant> &grants, const std::string &origin, BridgeRight right);
// Whether a page may do what `right` names: in the person's bridgeAllowedOrigins, or granted.
bool pageAllowed(const AppSettings &settings, const std::string &origin, BridgeRight right);
// A bridgeGrants text with `grant` added (unchanged when it is there).
std::string withGrant(const std::string &grants, const BridgeGrant &grant);

}  // namespace tavrel::settings
