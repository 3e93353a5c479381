// DER encoding of single elements: minimal definite lengths, minimal two's-complement INTEGERs,
// OBJECT IDENTIFIERs from dotted text. Structures (CMS, DigestInfo) are assembled from these by
// their owners, which decide order and tagging. Depends on core, crypto and OpenSSL.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "asn1/big_integer.hpp"
#include "core/bytes.hpp"
#include "core/time.hpp"

namespace tavrel::asn1::der {

// The length octets: one octet below 128, otherwise 0x81..0x84 and the significant octets.
core::Bytes lengthOctets(std::size_t length);
// Tag, minimal length and content.
core::Bytes tlv(std::uint8_t tagByte, core::ByteView content);
core::Bytes concat(std::initializer_list<core::ByteView> parts);
// SEQUENCE / SET whose content is the given encodings in the order given (a SET is not re-sorted).
core::Bytes sequence(std::initializer_list<core::ByteView> elements);
core::Bytes set(std::initializer_list<core::ByteView> elements);

core::Bytes integer(const BigInteger &value);
// INTEGER of an unsigned big-endian magnitude: leading zeros removed, a 0x00 octet added when the
// top bit is set, zero as the single octet 0x00.
core::Bytes integerFromUnsigned(core::ByteView magnitude);
core::Bytes integer(std::int64_t value);
// From dotted text ("1.2.840.113549.1.7.2"); arcs of any size. Throws DerError on a malformed text.
core::Bytes oid(std::string_view dotted);
core::Bytes octetString(core::ByteView octets);
core::Bytes null();
core::Bytes boolean(bool value);
// UTCTime "YYMMDDHHMMSSZ" of the instant in UTC, two-digit year for every year.
core::Bytes utcTime(core::DateTime t);

// Implicit context tag [number]: the header of `encoded` is removed by the shared header rule and
// its content written under the tag 0xA0 | number with a new minimal length.
core::Bytes implicitContext(std::uint8_t number, core::ByteView encoded);
// Explicit context tag [number]: 0xA0 | number around the complete encoding.
core::Bytes explicitContext(std::uint8_t number, core::ByteView encoded);

}  // namespace tavrel::asn1::der
