// An arbitrary-precision INTEGER as a plain copyable value: its minimal two's-complement content
// octets. Arithmetic and text conversion go through OpenSSL's BIGNUM.
// Depends on core, crypto and OpenSSL.
#pragma once

#include <string>

#include "core/bytes.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::asn1 {

class BigInteger {
public:
    BigInteger() : content_{0x00} {}
    // From DER INTEGER content (two's complement, big-endian). Redundant sign octets are removed.
    static BigInteger fromTwosComplement(core::ByteView content);
    // From an unsigned big-endian magnitude (leading zero octets allowed).
    static BigInteger fromUnsigned(core::ByteView magnitude);
    static BigInteger fromBignum(const BIGNUM *bn);

    // Minimal two's-complement content octets, as a DER INTEGER carries them.
    const core::Bytes &content() const noexcept { return content_; }
    bool isNegative() const noexcept { return (content_.front() & 0x80) != 0; }
    crypto::BignumPtr toBignum() const;
    int bitLength() const;  // of the absolute value
    // Base 16, uppercase, no leading zeros ("0" for zero, "-" before a negative value).
    std::string toHex() const;
    std::string toDecimal() const;

    friend bool operator==(const BigInteger &, const BigInteger &) = default;

private:
    explicit BigInteger(core::Bytes content) : content_(std::move(content)) {}
    core::Bytes content_;
};

}  // namespace tavrel::asn1
