// Keeps the timestamp-server credentials out of the settings file in readable form and lets a
// load recognise a value that is damaged or was not written with the same salt.
//
// Stored form: URL-safe Base64 (with padding) of a 4-byte check tag (the start of SHA-256 of the
// plain UTF-8 bytes) followed by the plain bytes XORed with a key stream derived from the salt.
// This is obfuscation with an integrity check, not encryption against someone who has the
// program: the salt ships with every installation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace tavrel::settings {

class CredentialCipher {
public:
    // The salt this build was configured with (28 printable ASCII characters).
    static std::string_view configuredSalt() noexcept;

    static std::string encrypt(std::string_view plain, std::string_view salt = configuredSalt());
    // None when the value does not decode, is too short, is not UTF-8 or fails its check.
    static std::optional<std::string> decrypt(const std::optional<std::string> &stored,
                                              std::string_view salt = configuredSalt());

    // SHA-256(salt + "#" + block) for block 0, 1, 2, ..., concatenated and cut to `length`.
    static core::Bytes _keyStream(std::size_t length, std::string_view salt = configuredSalt());
};

}  // namespace tavrel::settings
