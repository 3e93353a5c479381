/*
 * Turns a credential into storable text and back. encrypt takes the tag from a hash of the plain
 * bytes, XORs those bytes with the stream from _keyStream and encodes both; decrypt decodes, XORs
 * with the same stream and then compares the tag. Both directions need the same salt, and the
 * calls share no state.
 */
#include "settings/credential_cipher.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/text.hpp"
#include "crypto/encoding.hpp"
#include "settings/build_config.hpp"

namespace tavrel::settings {
namespace {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(core::ByteView data) {
    Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
    return out;
}

constexpr std::size_t kTagLength = 4;

}  // namespace

std::string_view CredentialCipher::configuredSalt() noexcept {
    return kCredentialSalt;
}

// A length of 40 takes all 32 bytes of block 0 and the first 8 of block 1. The text hashed for
// each block is part of the stored format: changing it makes saved values unreadable.
core::Bytes CredentialCipher::_keyStream(std::size_t length, std::string_view salt) {
    core::Bytes stream(length);
    std::size_t fill = 0;
    for (std::size_t block = 0; fill < length; ++block) {
        std::string input(salt);
        input += '#';
        input += std::to_string(block);
        const Digest digest = sha256(core::asBytes(input));
        const std::size_t take = std::min(digest.size(), length - fill);
        std::copy_n(digest.begin(), take, stream.begin() + static_cast<std::ptrdiff_t>(fill));
        fill += take;
    }
    return stream;
}

std::string CredentialCipher::encrypt(std::string_view plain, std::string_view salt) {
    // Empty text is stored as empty text without a tag; decrypt has the matching case.
    if (plain.empty()) return {};
    const auto plainBytes = core::asBytes(plain);
    const auto stream = _keyStream(plainBytes.size(), salt);
    const Digest digest = sha256(plainBytes);

    core::Bytes stored(digest.begin(), digest.begin() + kTagLength);
    stored.reserve(kTagLength + plainBytes.size());
    for (std::size_t i = 0; i < plainBytes.size(); ++i) stored.push_back(plainBytes[i] ^ stream[i]);
    return crypto::base64Encode(stored, crypto::Base64Alphabet::urlSafe);
}

std::optional<std::string> CredentialCipher::decrypt(const std::optional<std::string> &stored, std::string_view salt) {
    if (!stored) return std::nullopt;
    if (stored->empty()) return std::string{};
    auto raw = crypto::base64Decode(*stored, crypto::Base64Alphabet::urlSafe);
    if (!raw || raw->size() < kTagLength) return std::nullopt;

    const std::size_t n = raw->size() - kTagLength;
    const auto stream = _keyStream(n, salt);
    core::Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = (*raw)[kTagLength + i] ^ stream[i];
    if (!core::isValidUtf8(plain)) return std::nullopt;

    // The tag covers the plain bytes, so it can be compared only after the XOR. A different salt
    // yields other bytes, which are caught here or by the UTF-8 test.
    const Digest digest = sha256(plain);
    if (!std::equal(digest.begin(), digest.begin() + kTagLength, raw->begin())) return std::nullopt;
    return core::toString(plain);
}

}  // namespace tavrel::settings
