// Manifests from the maker's server carry "signature": the lowercase hex HMAC-SHA256 of the
// canonical JSON of the manifest without that member. Only manifests that pass are used.
// Depends on core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrel::net {

class SignedResponse {
public:
    // The key text this build was configured with (64 lowercase hex digits, used as its bytes).
    static std::string_view configuredKey() noexcept;

    static bool verify(const nlohmann::json &manifest, std::string_view key = configuredKey());
    static std::string hmacOf(const nlohmann::json &value, std::string_view key = configuredKey());
    // Members sorted by name (UTF-16 code-unit order) at every level, no white space.
    static std::string canonicalJson(const nlohmann::json &value);
};

}  // namespace tavrel::net
