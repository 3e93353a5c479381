// The product's enumerations. Declaration order is part of the stored settings format and of
// the screens' colour choices: never reorder members, only append.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavrel::core {

enum class SignatureType { pades, xades, cades };
enum class SignatureLevel {
    baseline_b,
    baseline_t,
    baseline_lt,
    baseline_lta,
    extended_c,
    extended_x,
    extended_xl,
    baseline_lta_tsa,
};
enum class HashAlgorithm { sha256, sha384, sha512 };
enum class ProviderType { mock, native };
enum class TokenSlotState { empty, tokenPresent, tokenReady, error };
enum class VerificationStatus { valid, invalid, indeterminate, error };
enum class LogLevel { debug, info, warning, error };
enum class StatusType { success, error, warning, info };
enum class BrowserFamily { chromium, firefox, safari };
// The verdict of one signature or timestamp in the names of the European validation standard.
enum class Indication { totalPassed, totalFailed, indeterminate };
// Why a verdict is not TOTAL-PASSED, in the standard's names. The first six belong to
// TOTAL-FAILED (a fault is proven), the others to INDETERMINATE (see indicationOf).
enum class SubIndication {
    formatFailure,
    hashFailure,
    sigCryptoFailure,
    revoked,
    expired,
    notYetValid,
    sigConstraintsFailure,
    chainConstraintsFailure,
    certificateChainGeneralFailure,
    cryptoConstraintsFailure,
    noSigningCertificateFound,
    noCertificateChainFound,
    revokedNoPoe,
    revokedCaNoPoe,
    outOfBoundsNoPoe,
    outOfBoundsNotRevoked,
    revocationOutOfBoundsNoPoe,
    cryptoConstraintsFailureNoPoe,
    noPoe,
    tryLater,
    signedDataNotFound,
};

// EnumTraits<E>: type name and member names in declaration order.
template <typename E>
struct EnumTraits;

#define TAVREL_ENUM_TRAITS(E, ...)                                                    \
    template <>                                                                       \
    struct EnumTraits<E> {                                                            \
        static constexpr std::string_view typeName = #E;                              \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

TAVREL_ENUM_TRAITS(SignatureType, "pades", "xades", "cades");
TAVREL_ENUM_TRAITS(SignatureLevel, "baseline_b", "baseline_t", "baseline_lt", "baseline_lta", "extended_c",
                   "extended_x", "extended_xl", "baseline_lta_tsa");
TAVREL_ENUM_TRAITS(HashAlgorithm, "sha256", "sha384", "sha512");
TAVREL_ENUM_TRAITS(ProviderType, "mock", "native");
TAVREL_ENUM_TRAITS(TokenSlotState, "empty", "tokenPresent", "tokenReady", "error");
TAVREL_ENUM_TRAITS(VerificationStatus, "valid", "invalid", "indeterminate", "error");
TAVREL_ENUM_TRAITS(LogLevel, "debug", "info", "warning", "error");
TAVREL_ENUM_TRAITS(StatusType, "success", "error", "warning", "info");
TAVREL_ENUM_TRAITS(BrowserFamily, "chromium", "firefox", "safari");
TAVREL_ENUM_TRAITS(Indication, "TOTAL-PASSED", "TOTAL-FAILED", "INDETERMINATE");
TAVREL_ENUM_TRAITS(SubIndication, "FORMAT_FAILURE", "HASH_FAILURE", "SIG_CRYPTO_FAILURE", "REVOKED", "EXPIRED",
                   "NOT_YET_VALID", "SIG_CONSTRAINTS_FAILURE", "CHAIN_CONSTRAINTS_FAILURE",
                   "CERTIFICATE_CHAIN_GENERAL_FAILURE", "CRYPTO_CONSTRAINTS_FAILURE", "NO_SIGNING_CERTIFICATE_FOUND",
                   "NO_CERTIFICATE_CHAIN_FOUND", "REVOKED_NO_POE", "REVOKED_CA_NO_POE", "OUT_OF_BOUNDS_NO_POE",
                   "OUT_OF_BOUNDS_NOT_REVOKED", "REVOCATION_OUT_OF_BOUNDS_NO_POE", "CRYPTO_CONSTRAINTS_FAILURE_NO_POE",
                   "NO_POE", "TRY_LATER", "SIGNED_DATA_NOT_FOUND");

#undef TAVREL_ENUM_TRAITS

template <typename E>
constexpr std::size_t enumCount() noexcept {
    return EnumTraits<E>::names.size();
}

// 0-based declaration position.
template <typename E>
constexpr int position(E value) noexcept {
    return static_cast<int>(value);
}

// The member at a stored position, or none when the position is outside the enum.
template <typename E>
constexpr std::optional<E> fromPosition(long long pos) noexcept {
    if (pos < 0 || pos >= static_cast<long long>(enumCount<E>())) return std::nullopt;
    return static_cast<E>(pos);
}

// The bare member name ("baseline_b").
template <typename E>
constexpr std::string_view name(E value) noexcept {
    return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

// The member with that exact name, or none.
template <typename E>
constexpr std::optional<E> fromName(std::string_view text) noexcept {
    for (std::size_t i = 0; i < enumCount<E>(); ++i) {
        if (EnumTraits<E>::names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The text form: type name, a point and the member name ("SignatureLevel.baseline_b").
template <typename E>
requires std::is_enum_v<E> std::string toString(E value) {
    std::string out(EnumTraits<E>::typeName);
    out += '.';
    out += name(value);
    return out;
}

// Per-member extra fields.
std::string_view label(SignatureType t) noexcept;         // "PAdES"
std::string_view description(SignatureType t) noexcept;   // "PDF Advanced Electronic Signature"
std::string_view label(SignatureLevel l) noexcept;        // "B", "T", ... "LTATSA"
std::string_view description(SignatureLevel l) noexcept;  // "Basic", ...
std::string_view algorithm(HashAlgorithm h) noexcept;     // "SHA-256"
std::string_view oid(HashAlgorithm h) noexcept;           // "2.16.840.1.101.3.4.2.1"
std::size_t digestLength(HashAlgorithm h) noexcept;       // 32, 48, 64
std::string_view label(LogLevel l) noexcept;              // "DEBUG"

}  // namespace tavrel::core
