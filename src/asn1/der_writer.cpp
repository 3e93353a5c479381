// The implementation of what der_writer.hpp declares; it may use core, crypto and OpenSSL.
#include "asn1/der_writer.hpp"

#include <cstdio>
#include <string>

#include "asn1/der_reader.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::asn1::der {
namespace {

// Adds up the parts first, because the length octets must be written before the content. Those
// octets become the start of the result and the tag goes in front of them. Parts of 3 and 200
// bytes total 203, so the header is the tag, 81 CB, and the result has 206 bytes.
core::Bytes wrap(std::uint8_t tagByte, std::initializer_list<core::ByteView> parts) {
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    core::Bytes out = lengthOctets(total);
    out.insert(out.begin(), tagByte);
    out.reserve(out.size() + total);
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Base-128 octets of one arc, most significant first, bit 8 set on all but the last.
void appendArc(core::Bytes &out, std::string_view decimal, std::uint64_t add) {
    if (decimal.size() <= 18) {  // below 10^18, well inside 64 bits even after adding 80
        std::uint64_t v = 0;
        for (char ch : decimal) v = v * 10 + static_cast<std::uint64_t>(ch - '0');
        v += add;
        // Ten groups of 7 bits cover 70 bits, so every 64-bit value fits.
        std::uint8_t buf[10];
        int n = 0;
        // Runs at least once, so that arc 0 still yields the octet 00. Groups come out lowest
        // first and are written back to front: 113549 is collected as 0D 77 06 and written as 86
        // F7 0D.
        do {
            buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 0) {
            --n;
            out.push_back(static_cast<std::uint8_t>(buf[n] | (n > 0 ? 0x80 : 0x00)));
        }
        return;
    }
    // With a null pointer BN_dec2bn allocates the number, which BignumPtr then owns. It reads up
    // to a terminating zero, which a string_view does not promise, hence the copy.
    BIGNUM *raw = nullptr;
    const std::string text(decimal);
    if (!BN_dec2bn(&raw, text.c_str())) throw DerError(crypto::drainOpensslErrors("OBJECT IDENTIFIER arc"));
    crypto::BignumPtr bn(raw);
    if (add != 0 && !BN_add_word(bn.get(), add)) throw DerError(crypto::drainOpensslErrors("OBJECT IDENTIFIER arc"));
    core::Bytes reversed;
    // BN_div_word divides in place and returns the remainder, so this too collects the lowest
    // group first. Its error value, all bits set, cannot be mistaken for a remainder below 128.
    do {
        const BN_ULONG rem = BN_div_word(bn.get(), 128);
        if (rem == static_cast<BN_ULONG>(-1)) throw DerError(crypto::drainOpensslErrors("OBJECT IDENTIFIER arc"));
        reversed.push_back(static_cast<std::uint8_t>(rem));
    } while (!BN_is_zero(bn.get()));
    for (std::size_t i = reversed.size(); i-- > 0;) {
        out.push_back(static_cast<std::uint8_t>(reversed[i] | (i > 0 ? 0x80 : 0x00)));
    }
}

}  // namespace

core::Bytes lengthOctets(std::size_t length) {
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    core::Bytes out;
    // Drops leading zero octets because the loop ends once v is zero. For 300 (0x012C) it collects
    // 01 2C, and the octet put in front counts them: 82 01 2C.
    for (std::size_t v = length; v != 0; v >>= 8) out.insert(out.begin(), static_cast<std::uint8_t>(v & 0xFF));
    out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | out.size()));
    return out;
}

core::Bytes tlv(std::uint8_t tagByte, core::ByteView content) {
    return wrap(tagByte, {content});
}

core::Bytes concat(std::initializer_list<core::ByteView> parts) {
    core::Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

core::Bytes sequence(std::initializer_list<core::ByteView> elements) {
    return wrap(tag::sequence, elements);
}
core::Bytes set(std::initializer_list<core::ByteView> elements) {
    return wrap(tag::set, elements);
}

core::Bytes integer(const BigInteger &value) {
    return tlv(tag::integer, value.content());
}

core::Bytes integerFromUnsigned(core::ByteView magnitude) {
    return integer(BigInteger::fromUnsigned(magnitude));
}

// Hands over all eight octets, big-endian: 256 goes in as 00 00 00 00 00 00 01 00 and -1 as eight
// FF. Nothing here shortens them, so the minimal form rests on BigInteger.
core::Bytes integer(std::int64_t value) {
    core::Bytes content;
    auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, v >>= 8) content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xFF));
    return integer(BigInteger::fromTwosComplement(content));
}

// Checks the whole text before encoding anything. The first two arcs share one value, first times
// 40 plus second, so "1.2.840.113549" gives the content 2A 86 48 86 F7 0D.
core::Bytes oid(std::string_view dotted) {
    std::vector<std::string_view> arcs;
    std::size_t start = 0;
    for (;;) {
        const auto dot = dotted.find('.', start);
        const auto arc = dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty arc covers empty text, a doubled dot and a dot at either end. The digit check
        // must precede appendArc, which subtracts '0' from each character without looking at it.
        if (arc.empty() || arc.find_first_not_of("0123456789") != std::string_view::npos ||
            (arc.size() > 1 && arc[0] == '0')) {
            throw DerError("malformed OBJECT IDENTIFIER \"" + std::string(dotted) + "\"");
        }
        arcs.push_back(arc);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Under 0 and 1 the second arc must stay below 40, or 1.40 and 2.0 would both encode as 80.
    // The size test comes first, so stoi sees two digits at most.
    if (arcs.size() < 2 || arcs[0].size() != 1 || arcs[0][0] > '2' ||
        (arcs[0][0] < '2' && (arcs[1].size() > 2 || std::stoi(std::string(arcs[1])) >= 40))) {
        throw DerError("malformed OBJECT IDENTIFIER \"" + std::string(dotted) + "\"");
    }
    core::Bytes content;
    // Under 2 the second arc has no upper limit: 2.999 becomes 80 + 999 = 1079, written as 88 37.
    appendArc(content, arcs[1], static_cast<std::uint64_t>(arcs[0][0] - '0') * 40);
    for (std::size_t i = 2; i < arcs.size(); ++i) appendArc(content, arcs[i], 0);
    return tlv(tag::oid, content);
}

core::Bytes octetString(core::ByteView octets) {
    return tlv(tag::octetString, octets);
}
core::Bytes null() {
    return {tag::null, 0x00};
}
core::Bytes boolean(bool value) {
    // DER permits only FF as the content for true.
    return {tag::boolean, 0x01, static_cast<std::uint8_t>(value ? 0xFF : 0x00)};
}

core::Bytes utcTime(core::DateTime t) {
    const auto c = core::toUtcCalendar(t);
    // Twelve digits, the Z and the terminating zero need 14 bytes. The view below takes 13,
    // leaving the terminator out of the encoding.
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", c.year % 100, c.month, c.day, c.hour, c.minute,
                  c.second);
    return tlv(tag::utcTime, core::asBytes(std::string_view(text, 13)));
}

// 0xA0 sets the context-specific class and the constructed bit, so this suits constructed content,
// and `number` must stay below 31 to fit the low tag bits. With number 0, 31 03 02 01 05 becomes
// A0 03 02 01 05; explicitContext would give A0 05 31 03 02 01 05.
core::Bytes implicitContext(std::uint8_t number, core::ByteView encoded) {
    return tlv(static_cast<std::uint8_t>(0xA0 | number), stripHeader(encoded));
}

core::Bytes explicitContext(std::uint8_t number, core::ByteView encoded) {
    return tlv(static_cast<std::uint8_t>(0xA0 | number), encoded);
}

}  // namespace tavrel::asn1::der
