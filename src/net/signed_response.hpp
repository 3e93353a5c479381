// Manifests from the maker's server carry "signature": the lowercase hex HMAC-SHA256 of the
// canonical JSON of the manifest without that member. Only manifests that pass are used.
//
// The HMAC key ships inside every copy of the program, so on its own it proves nothing about who
// made a manifest. Manifests therefore also carry "signatureEd25519": the maker's Ed25519
// signature (lowercase hex) over the canonical JSON without both members. The maker signs with
// Ed25519 first and computes the HMAC last, over an object that includes "signatureEd25519", so
// copies that know only the HMAC keep accepting new manifests. A build that carries the maker's
// public key refuses a manifest without a valid Ed25519 signature.
// Depends on core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace tavrel::net {

class SignedResponse {
public:
    // The key text this build was configured with (64 lowercase hex digits, used as its bytes).
    static std::string_view configuredKey() noexcept;

    static bool verify(const nlohmann::json &manifest, std::string_view key = configuredKey());
    static std::string hmacOf(const nlohmann::json &value, std::string_view key = configuredKey());
    // Members sorted by name (UTF-16 code-unit order) at every level, no white space.
    static std::string canonicalJson(const nlohmann::json &value);

    // The maker's raw 32-byte Ed25519 public key this build was configured with.
    static std::optional<core::Bytes> configuredPublicKey();
    // Whether that key is this build tree's throw-away one (a development build): --version says so.
    static bool developmentMakerKey() noexcept;
    // Whether "signatureEd25519" is a valid signature by `publicKey` (raw 32 bytes) over the
    // manifest without "signature" and "signatureEd25519". False when absent or malformed.
    static bool verifyEd25519(const nlohmann::json &manifest, core::ByteView publicKey);
    // The raw public key of a PEM public or private Ed25519 key; none when it is neither.
    static std::optional<core::Bytes> ed25519PublicKeyFromPem(std::string_view pem);
    // The maker's side: `content` (any old signature members dropped) with "signatureEd25519"
    // made by the PEM private key and then "signature" made with the HMAC key.
    static core::Result<nlohmann::json> sign(nlohmann::json content, std::string_view hmacKey,
                                             std::string_view ed25519PrivateKeyPem);
};

// The keys a manifest is checked with: the build's unless a caller (tests, the maker's own
// tools) names others.
struct ManifestKeys {
    std::string hmacKey = std::string(SignedResponse::configuredKey());
    std::optional<core::Bytes> ed25519PublicKey = SignedResponse::configuredPublicKey();

    // The HMAC and the Ed25519 signature: never without a public key.
    bool accepts(const nlohmann::json &manifest) const;
};

// What makes a downloaded manifest current, beside its signatures: a signed manifest kept by an
// attacker could otherwise be served again after the maker replaced it.
struct ManifestFreshness {
    std::string kind;  // "update" or "trust list", in the sentences
    core::DateTime now;
    // The "sequence" of the last manifest of this kind accepted here; none before the first.
    std::optional<std::int64_t> lastSequence;
    std::string platform;  // what this program runs on ("linux", "windows", "macos")
    std::string channel;   // "stable"
};

// A sentence saying why the manifest is refused: "expires" (ISO 8601 UTC) or "sequence" (an
// integer) missing or malformed, expired, older in sequence than the last one accepted, or naming
// another platform or channel. None when it is current.
std::optional<std::string> manifestRefusal(const nlohmann::json &manifest, const ManifestFreshness &freshness);

// The last accepted sequence of each kind of manifest, kept in a file of the support folder.
class ManifestSequences {
public:
    explicit ManifestSequences(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<std::int64_t> last(const std::string &kind) const;
    // Remembers `sequence` as the last accepted one of `kind`; false when it cannot be written.
    bool accept(const std::string &kind, std::int64_t sequence) const;

private:
    std::filesystem::path file_;
};

// Readers of manifest members for the records made from them. A member present with a value of
// the wrong kind throws core::FormatError naming it, which fails the whole manifest.
namespace manifest {

std::optional<std::string> optionalText(const nlohmann::json &object, const char *name);
std::string textOr(const nlohmann::json &object, const char *name, std::string fallback);
// A number, a fraction cut off; `fallback` when absent.
std::int64_t integerOr(const nlohmann::json &object, const char *name, std::int64_t fallback);
std::int64_t requiredInteger(const nlohmann::json &object, const char *name);
// True only for the JSON value true (the text "true" is not true).
bool isTrue(const nlohmann::json &object, const char *name);

}  // namespace manifest

}  // namespace tavrel::net
