// The implementation of what signed_response.hpp declares;
// it may use core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#include "net/signed_response.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/bytes.hpp"
#include "crypto/encoding.hpp"
#include "net/build_config.hpp"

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
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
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
        for (auto it = value.begin(); it != value.end(); ++it) names.emplace_back(toUtf16(it.key()), &it.key());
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
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            writeCanonical(out, value[i]);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace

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
    if (received.size() != computed.size()) return false;
    unsigned diff = 0;  // no early exit: the time taken says nothing about where they differ
    for (std::size_t i = 0; i < computed.size(); ++i) {
        diff |= static_cast<unsigned char>(received[i]) ^ static_cast<unsigned char>(computed[i]);
    }
    return diff == 0;
}

}  // namespace tavrel::net
