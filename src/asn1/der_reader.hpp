// A strict DER reader over a byte span. Elements are views into the caller's buffer; children are
// decoded on demand. Every length is checked against what is left of its parent before it is
// used, only definite lengths are accepted (but for the one BER reading below, for signatures that
// need it), and nesting is limited, so malformed or hostile input ends in a DerError and never in
// a read past the buffer. Depends on core and the OpenSSL ownership types of crypto.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asn1/big_integer.hpp"
#include "core/bytes.hpp"
#include "core/time.hpp"

namespace tavrel::asn1 {

class DerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Universal tag bytes as they appear on the wire.
namespace tag {
inline constexpr std::uint8_t boolean = 0x01;
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t bitString = 0x03;
inline constexpr std::uint8_t octetString = 0x04;
inline constexpr std::uint8_t null = 0x05;
inline constexpr std::uint8_t oid = 0x06;
inline constexpr std::uint8_t utf8String = 0x0C;
inline constexpr std::uint8_t printableString = 0x13;
inline constexpr std::uint8_t teletexString = 0x14;
inline constexpr std::uint8_t ia5String = 0x16;
inline constexpr std::uint8_t utcTime = 0x17;
inline constexpr std::uint8_t generalizedTime = 0x18;
inline constexpr std::uint8_t graphicString = 0x19;
inline constexpr std::uint8_t visibleString = 0x1A;
inline constexpr std::uint8_t bmpString = 0x1E;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t set = 0x31;
}  // namespace tag

// Deeper nesting than this is refused: no certificate or CMS we read comes close, and the limit
// keeps recursive walkers' stack use bounded.
inline constexpr int kMaxNestingDepth = 64;

enum class TagClass : std::uint8_t { universal = 0, application = 1, contextSpecific = 2, privateUse = 3 };

struct Element {
    std::uint8_t tag = 0;         // the first identifier octet (class, constructed bit, low tag bits)
    std::uint32_t tagNumber = 0;  // the tag number, also for the multi-octet form
    core::ByteView encoded;       // identifier, length and content
    core::ByteView content;
    int depth = 0;                  // 0 for a top-level element
    bool indefiniteLength = false;  // only from the BER reading below; `content` then ends before 00 00

    TagClass tagClass() const noexcept { return static_cast<TagClass>(tag >> 6); }
    bool isConstructed() const noexcept { return (tag & 0x20) != 0; }
    bool isContextSpecific() const noexcept { return tagClass() == TagClass::contextSpecific; }
    bool isContext(std::uint32_t number) const noexcept { return isContextSpecific() && tagNumber == number; }
    bool is(std::uint8_t tagByte) const noexcept { return tag == tagByte; }
};

// Reads the element that starts at `offset` within `data` and moves `offset` past it.
Element readElement(core::ByteView data, std::size_t &offset, int depth = 0);
// The element at the start of `data`; bytes after it are allowed and ignored.
Element decodeFirst(core::ByteView data);
// `data` must be exactly one element.
Element decodeExact(core::ByteView data);
// BER as some signers write it (NSS among them): the element at the start of `data`, bytes after
// it ignored, with every indefinite length in it replaced by the definite one; identifier and
// content octets as they are. Throws DerError when `data` does not start with a complete element.
core::Bytes firstElementAsDer(core::ByteView data);

// The elements that make up a constructed element's content, in encoded order.
std::vector<Element> children(const Element &constructed);
// Same for the content of an element that must carry `expectedTag`.
std::vector<Element> children(const Element &constructed, std::uint8_t expectedTag);
// The child at `index`, or a DerError naming `what` when it is missing.
Element childAt(const std::vector<Element> &list, std::size_t index, const char *what);

// Removes a tag-and-length header by the rule shared with the CMS writer: 2 bytes when the second
// byte is below 0x80, otherwise 2 plus its low seven bits. Checked against the buffer's size.
core::ByteView stripHeader(core::ByteView encoded);

void expectTag(const Element &e, std::uint8_t tagByte, const char *what);

// Value readers. Each checks the tag and the content's form and throws DerError otherwise.
std::string readOid(const Element &e);               // dotted text, arcs of any size
BigInteger readInteger(const Element &e);            // INTEGER (or ENUMERATED-like content)
core::ByteView readBitStringData(const Element &e);  // the data octets, unused-bits octet removed
core::ByteView readOctetString(const Element &e);
// An OCTET STRING's value also in BER's constructed form (tag 0x24), which streaming producers
// write for encapsulated content: the contents of its pieces, in order.
core::Bytes readOctetStringValue(const Element &e);
bool readBoolean(const Element &e);

// UTCTime "YYMMDDhhmm[ss](Z|+hhmm|-hhmm)". Two-digit years below 76 are 20YY, the others 19YY,
// so that the signing times our CMS writer puts into UTCTime for every year read back unchanged.
std::optional<core::DateTime> readUtcTime(const Element &e);
// GeneralizedTime "YYYYMMDDhh[mm[ss]][.fraction][Z|+hhmm|-hhmm]"; without a zone it is local time.
std::optional<core::DateTime> readGeneralizedTime(const Element &e);
// Either of the two, by tag; none for any other element or an unreadable value.
std::optional<core::DateTime> readTime(const Element &e);

}  // namespace tavrel::asn1
