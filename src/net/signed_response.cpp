// The implementation of what signed_response.hpp declares;
// it may use core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#include "net/signed_response.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/bytes.hpp"
#include "core/format_error.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "net/build_config.hpp"
#include "platform/atomic_file.hpp"

namespace tavrel::net {
namespace {

// UTF-8 text as UTF-16 code units, for the ordering the signer uses.
std::u16string toUtf16(const std::string &s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c, len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3;
        } else {
            cp = c & 0x07, len = 4;
        }
        // The bound on i + k stops a sequence cut off at the end of the text from being read past
        // its end.
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, whose
            // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

void writeCanonical(std::string &out, const nlohmann::json &value) {
    if (value.is_object()) {
        std::vector<std::pair<std::u16string, const std::string *>> names;
        names.reserve(value.size());
        // The key pointers refer into `value`, which stays unchanged throughout, so names need no
        // copy in UTF-8.
        for (auto it = value.begin(); it != value.end(); ++it) names.emplace_back(toUtf16(it.key()), &it.key());
        // UTF-16 order differs from byte order: U+1F600 starts with 0xD83D and so sorts before
        // U+FF61, while its UTF-8 bytes sort after. Changing the order changes the signed text and
        // breaks existing signatures.
        std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        out += '{';
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ',';
            out += nlohmann::json(*names[i].second).dump();
            out += ':';
            writeCanonical(out, value.at(*names[i].second));
        }
        out += '}';
    } else if (value.is_array()) {
        // Elements keep their order, since in an array the order is part of the content.
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            writeCanonical(out, value[i]);
        }
        out += ']';
    } else {
        // Compact output without spaces. Invalid UTF-8 in a text is replaced, where the default
        // handler would throw.
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SignatureSize = 64;

using BioPtr = std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>>;

// Works on its own copy. Both members go because the Ed25519 signature is made before either
// exists; the HMAC drops only "signature" and therefore covers the Ed25519 signature too.
nlohmann::json withoutSignatures(nlohmann::json manifest) {
    manifest.erase("signature");
    manifest.erase("signatureEd25519");
    return manifest;
}

crypto::EvpPkeyPtr readPemKey(std::string_view pem, bool privateKey) {
    // The BIO reads straight from `pem` without copying it, so the text has to outlive the
    // parsing.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    crypto::EvpPkeyPtr key(privateKey ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A well-formed key of another type, such as RSA, is refused as well. OpenSSL keeps errors in
    // a per-thread queue, so they are drained here before they can be taken for those of a later
    // call.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        crypto::drainOpensslErrors("Ed25519 key");
        return nullptr;
    }
    return key;
}

}  // namespace

std::optional<core::Bytes> SignedResponse::configuredPublicKey() {
    const std::string_view hex = kManifestEd25519PublicKey;
    if (hex.empty()) return std::nullopt;
    return crypto::fromHex(hex);
}

bool SignedResponse::verifyEd25519(const nlohmann::json &manifest, core::ByteView publicKey) {
    if (!manifest.is_object() || publicKey.size() != kEd25519KeySize) return false;
    const auto it = manifest.find("signatureEd25519");
    if (it == manifest.end() || !it->is_string()) return false;
    const std::string &hex = it->get_ref<const std::string &>();
    // Lowercase only, as for the HMAC: one manifest has one spelling.
    const bool lowerHex =
        std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (hex.size() != 2 * kEd25519SignatureSize || !lowerHex) return false;
    // Dereferencing without a test relies on the check above: exactly 128 characters, all hex
    // digits.
    const core::Bytes signature = *crypto::fromHex(hex);
    const std::string canonical = canonicalJson(withoutSignatures(manifest));
    crypto::EvpPkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // The digest is null because Ed25519 does its own hashing and takes the message in one call.
    // The chain stops at the first failure, so a null key or context is not used, and comparing
    // with 1 also treats negative error returns as failure.
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char *>(canonical.data()), canonical.size()) == 1;
    if (!ok) crypto::drainOpensslErrors("Ed25519 verification");
    return ok;
}

std::optional<core::Bytes> SignedResponse::ed25519PublicKeyFromPem(std::string_view pem) {
    crypto::EvpPkeyPtr key = readPemKey(pem, false);
    // A private key contains its public half, so either kind of PEM is accepted.
    if (!key) key = readPemKey(pem, true);
    if (!key) return std::nullopt;
    core::Bytes raw(kEd25519KeySize);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != kEd25519KeySize) {
        crypto::drainOpensslErrors("Ed25519 public key");
        return std::nullopt;
    }
    return raw;
}

core::Result<nlohmann::json> SignedResponse::sign(nlohmann::json content, std::string_view hmacKey,
                                                  std::string_view ed25519PrivateKeyPem) {
    if (!content.is_object()) return core::AppException("A manifest must be a JSON object.");
    const crypto::EvpPkeyPtr key = readPemKey(ed25519PrivateKeyPem, true);
    if (!key) return core::AppException("The signing key is not an Ed25519 private key in PEM form.");
    // Signing an already signed manifest again replaces its old signatures instead of covering
    // them.
    content = withoutSignatures(std::move(content));
    const std::string canonical = canonicalJson(content);
    core::Bytes signature(kEd25519SignatureSize);
    std::size_t length = signature.size();
    crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char *>(canonical.data()),
                       canonical.size()) != 1) {
        crypto::drainOpensslErrors("Ed25519 signing");
        return core::AppException("The manifest could not be signed with the Ed25519 key.");
    }
    signature.resize(length);
    content["signatureEd25519"] = crypto::toHexLower(signature);
    // Must follow the Ed25519 signature, which the HMAC covers. The right side of an assignment is
    // evaluated first, so hmacOf sees the content before "signature" is added; otherwise verify
    // would compute a different value.
    content["signature"] = hmacOf(content, hmacKey);
    return content;
}

bool ManifestKeys::accepts(const nlohmann::json &manifest) const {
    // The HMAC key ships with every copy of the program: only the maker's Ed25519 signature
    // proves who made the manifest, and no manifest counts without it.
    if (!SignedResponse::verify(manifest, hmacKey)) return false;
    // Without a configured public key the answer is false, even when the HMAC matches.
    return ed25519PublicKey && SignedResponse::verifyEd25519(manifest, *ed25519PublicKey);
}

bool SignedResponse::developmentMakerKey() noexcept {
    return kDevelopmentMakerKey;
}

std::string_view SignedResponse::configuredKey() noexcept {
    return kManifestHmacKey;
}

std::string SignedResponse::canonicalJson(const nlohmann::json &value) {
    std::string out;
    writeCanonical(out, value);
    return out;
}

std::string SignedResponse::hmacOf(const nlohmann::json &value, std::string_view key) {
    const std::string canonical = canonicalJson(value);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char *>(canonical.data()), canonical.size(), mac, &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 unavailable");
    }
    // Only the bytes actually written are used: SHA-256 yields 32, hence 64 hex digits.
    return crypto::toHexLower(core::ByteView(mac, length));
}

bool SignedResponse::verify(const nlohmann::json &manifest, std::string_view key) {
    if (!manifest.is_object()) return false;
    const auto it = manifest.find("signature");
    if (it == manifest.end()) return false;
    // A signature that is not a string is a malformed manifest, which callers reject.
    const std::string received = it->get<std::string>();
    nlohmann::json content = manifest;
    content.erase("signature");
    const std::string computed = hmacOf(content, key);
    // The loop indexes both texts by the computed length, so the sizes must agree first. The
    // comparison is by character, so a signature in upper-case hex is refused.
    if (received.size() != computed.size()) return false;
    unsigned diff = 0;  // no early exit: the time taken says nothing about where they differ
    for (std::size_t i = 0; i < computed.size(); ++i) {
        diff |= static_cast<unsigned char>(received[i]) ^ static_cast<unsigned char>(computed[i]);
    }
    return diff == 0;
}

// Returns none when the manifest may be used, otherwise the sentence explaining the first check
// that failed. Signatures are not looked at here.
std::optional<std::string> manifestRefusal(const nlohmann::json &manifest, const ManifestFreshness &freshness) {
    const std::string what = "The " + freshness.kind + " manifest";
    const auto expires = manifest.find("expires");
    if (expires == manifest.end() || !expires->is_string()) {
        return what + " says nowhere until when it holds (no \"expires\"); it was refused.";
    }
    const auto until = core::parseIso8601(expires->get<std::string>());
    if (!until) return what + " has an unreadable \"expires\"; it was refused.";
    // A manifest whose end is exactly now already counts as expired.
    if (*until <= freshness.now) {
        return what + " expired on " + core::formatIsoUtc(*until) + "; an old manifest is not used again.";
    }
    const auto sequence = manifest.find("sequence");
    if (sequence == manifest.end() || !sequence->is_number_integer()) {
        return what + " has no \"sequence\" number; it was refused.";
    }
    const auto number = sequence->get<std::int64_t>();
    // An equal number passes, so the current manifest can be read again: after 7, number 6 is
    // refused while 7 and 8 go through. With no remembered number there is nothing to compare.
    if (freshness.lastSequence && number < *freshness.lastSequence) {
        return what + " is older (sequence " + std::to_string(number) + ") than one already used here (sequence " +
               std::to_string(*freshness.lastSequence) + "); it was refused.";
    }
    for (const auto &[name, wanted] : {std::pair<const char *, const std::string &>{"platform", freshness.platform},
                                       std::pair<const char *, const std::string &>{"channel", freshness.channel}}) {
        const auto named = manifest.find(name);
        // A manifest that names no platform or channel fits them all; only a differing or non-text
        // value is refused.
        if (named == manifest.end()) continue;
        if (!named->is_string() || named->get<std::string>() != wanted) {
            return what + " is meant for another " + std::string(name) + " than this one (" + wanted +
                   "); it was refused.";
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> ManifestSequences::last(const std::string &kind) const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    const auto json = nlohmann::json::parse(in, nullptr, false);
    // A file that does not parse gives a discarded value, not an object, and so looks the same as
    // having no number remembered.
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(kind);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

bool ManifestSequences::accept(const std::string &kind, std::int64_t sequence) const {
    nlohmann::json json = nlohmann::json::object();
    {
        // The inner scope closes the file before it is replaced below, which matters on Windows,
        // where an open file can block its replacement.
        std::ifstream in(file_, std::ios::binary);
        if (in) {
            auto read = nlohmann::json::parse(in, nullptr, false);
            if (read.is_object()) json = std::move(read);
        }
    }
    // Only this kind's number changes; those of other kinds read above are written back. The
    // number is stored as given, since the comparison with the previous one is made in
    // manifestRefusal.
    json[kind] = sequence;
    std::error_code ec;
    // The error is not examined here, because a folder that could not be made shows up as a failed
    // write below.
    std::filesystem::create_directories(file_.parent_path(), ec);
    return !platform::replaceFileAtomically(file_, json.dump() + "\n");
}

namespace manifest {
namespace {

const nlohmann::json *member(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    // An explicit null counts as absent, so the readers below fall back to their defaults for it.
    // The returned pointer is valid only while `object` is unchanged.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char *name, const char *kind) {
    throw core::FormatError(std::string("The manifest member \"") + name + "\" is not " + kind + ".");
}

}  // namespace

std::optional<std::string> optionalText(const nlohmann::json &object, const char *name) {
    const auto *value = member(object, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) wrongKind(name, "a text");
    return value->get<std::string>();
}

std::string textOr(const nlohmann::json &object, const char *name, std::string fallback) {
    return optionalText(object, name).value_or(std::move(fallback));
}

// The fallback stands in only for an absent or null member; a value of another kind throws
// FormatError.
std::int64_t integerOr(const nlohmann::json &object, const char *name, std::int64_t fallback) {
    const auto *value = member(object, name);
    if (value == nullptr) return fallback;
    if (value->is_number_integer()) {
        // nlohmann keeps non-negative parsed integers as unsigned. 9223372036854775808 is one
        // above the signed maximum and would turn negative in the conversion below.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            wrongKind(name, "a number in range");
        return value->get<std::int64_t>();
    }
    if (!value->is_number_float()) wrongKind(name, "a number");
    const double d = value->get<double>();
    // -2^63 <= d < 2^63 after the fraction is cut off, else it has no integer value.
    if (!(d > -9.2233720368547758e18 && d < 9.2233720368547758e18)) wrongKind(name, "a number in range");
    // Converting a double outside the integer's range is undefined, hence the check above, whose
    // negated form refuses NaN too. The fraction is cut toward zero: 3.9 gives 3 and -3.9 gives
    // -3.
    return static_cast<std::int64_t>(d);
}

std::int64_t requiredInteger(const nlohmann::json &object, const char *name) {
    if (member(object, name) == nullptr) {
        throw core::FormatError(std::string("The manifest member \"") + name + "\" is missing.");
    }
    // The 0 is not reached, since absence and null were ruled out above.
    return integerOr(object, name, 0);
}

bool isTrue(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    // Unlike the other readers this one does not throw on a wrong kind: the text "true" or the
    // number 1 simply counts as false.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace manifest

}  // namespace tavrel::net
