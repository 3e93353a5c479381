// The body of a web page's POST /sign, read into the fields the signing needs. The body is outside
// input: anything that is not the documented shape becomes the answer the page reads.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "core/enums.hpp"
#include "core/secure_string.hpp"

namespace tavrel::bridge {

// The largest body the bridge reads, counted as the bytes arrive.
inline constexpr std::size_t kMaxSignBodyBytes = std::size_t{64} * 1024 * 1024;

struct SignRequest {
    std::string fileBase64;
    std::string fileName = "document";
    core::SecureString pin;
    long long terminalIndex = 0;
    std::string digitKey;
    long long id = 0;
    core::SignatureType type = core::SignatureType::pades;
    core::SignatureLevel level = core::SignatureLevel::baseline_b;
};

// Why a body could not be read, with the HTTP status and message the page gets.
struct SignRequestError {
    int status = 400;
    std::string message;
};

using SignRequestReading = std::variant<SignRequest, SignRequestError>;

// Reads the JSON body: an object, its fields taken from a "data" object when it has one. Checks
// the fields' JSON types and that "fileBase64" is there; the PIN is checked by the caller, which
// knows whether the token has a PIN pad. The PIN is taken out of the body before the JSON parser
// reads it (its place left as an empty string); the rest of the body is the caller's to wipe.
SignRequestReading readSignRequest(std::string &body);

// What the JSON parser says is wrong with a request, in its own words without its exception's
// name and without the text it read last, which may be part of a PIN.
std::string jsonParserText(const std::exception &e);

// "type": 0 CAdES, 2 XAdES, anything else PAdES.
core::SignatureType signatureTypeFromNumber(long long type) noexcept;
// The signature level a "profile" text names ("PAdES-LTA", "XAdES-T", "B-LT", ...).
core::SignatureLevel signatureLevelFromProfile(std::string_view profile);
// The extension, with its dot, the input document is written with: the lower-cased extension
// of the given file name when it is 1-10 characters of a-z and 0-9, else the type's default.
std::string inputExtension(std::string_view fileName, core::SignatureType type);

}  // namespace tavrel::bridge
