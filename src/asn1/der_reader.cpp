// The implementation of what der_reader.hpp declares; it may use core, crypto and OpenSSL.
#include "asn1/der_reader.hpp"

#include <string_view>

#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::asn1 {
namespace {

// Structural errors all end in this exception type, and [[noreturn]] lets the callers go on
// without a branch for the failed case. The time readers further down return none instead.
[[noreturn]] void fail(const std::string &message) {
    throw DerError(message);
}

// The two modes differ only in the indefinite length: ber accepts it on constructed elements, der
// refuses it.
enum class Rules { der, ber };

// Declared ahead because the two functions call each other: an indefinite length is found by
// reading the children, which may have indefinite lengths themselves.
Element readElementBy(Rules rules, core::ByteView data, std::size_t &offset, int depth);

// BER's indefinite length: the children run up to the end-of-contents octets 00 00.
std::size_t indefiniteContentLength(core::ByteView data, std::size_t pos, int depth) {
    const std::size_t start = pos;
    while (true) {
        // Tested only where a child would start, so two zero octets inside a child's content do
        // not end the search.
        if (pos + 1 < data.size() && data[pos] == 0 && data[pos + 1] == 0) return pos - start;
        // Called for its effect on pos, which it moves past one whole child. If the data ends
        // before 00 00 is found, this call throws, which also ends the loop.
        readElementBy(Rules::ber, data, pos, depth + 1);
    }
}

}  // namespace

// Reads one element at offset and moves offset past it, refusing indefinite lengths.
Element readElement(core::ByteView data, std::size_t &offset, int depth) {
    return readElementBy(Rules::der, data, offset, depth);
}

namespace {

Element readElementBy(Rules rules, core::ByteView data, std::size_t &offset, int depth) {
    // Recursion follows the nesting of the input, so this bound keeps hostile or broken data from
    // exhausting the stack.
    if (depth > kMaxNestingDepth) fail("DER nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
    const std::size_t size = data.size();
    if (offset >= size) fail("unexpected end of DER data");
    const std::size_t start = offset;
    std::size_t pos = offset;

    Element e;
    e.depth = depth;
    e.tag = data[pos++];
    e.tagNumber = e.tag & 0x1Fu;
    if (e.tagNumber == 0x1F) {
        // Multi-octet tag number: base 128, at most four octets (28 bits) accepted.
        std::uint32_t number = 0;
        int octets = 0;
        for (;;) {
            if (pos >= size) fail("truncated DER tag");
            const std::uint8_t b = data[pos++];
            if (++octets > 4) fail("DER tag number too large");
            // Each octet adds seven bits: 9F 81 00 gives (1 << 7) | 0 = 128. Four octets at most
            // keep the value within 32 bits.
            number = (number << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) break;
        }
        e.tagNumber = number;
    }

    if (pos >= size) fail("truncated DER length");
    const std::uint8_t first = data[pos++];
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        // A primitive element has no children whose ends could be followed, so even ber refuses an
        // indefinite length there.
        if (rules == Rules::der || (e.tag & 0x20) == 0) fail("indefinite DER length");
        length = indefiniteContentLength(data, pos, depth);
        e.indefiniteLength = true;
    } else {
        const std::size_t count = first & 0x7Fu;
        if (count > 4) fail("DER length field of " + std::to_string(count) + " octets");
        // Compared with what remains before the loop below reads the octets without checks of its
        // own.
        if (count > size - pos) fail("truncated DER length");
        // Big-endian: 82 01 00 gives 256.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
    }
    // pos never passes size, so the subtraction cannot wrap, whereas pos + length might where
    // size_t is narrow.
    if (length > size - pos) {
        fail("DER length " + std::to_string(length) + " exceeds the " + std::to_string(size - pos) +
             " remaining bytes");
    }
    // content and encoded are views into data, so the caller's buffer must outlive the element.
    e.content = data.subspan(pos, length);
    // The closing 00 00 belongs to encoded but not to content; leaving it out of end would make
    // the next read start on it.
    const std::size_t end = pos + length + (e.indefiniteLength ? 2 : 0);
    e.encoded = data.subspan(start, end - start);
    // Set only on success, so after an exception the caller's offset is unchanged.
    offset = end;
    return e;
}

// Whether an indefinite length hides in the element or anywhere below it.
bool holdsIndefiniteLength(const Element &e) {
    if (e.indefiniteLength) return true;
    if (!e.isConstructed()) return false;
    // An element of definite length still has to be searched, because an indefinite one below it
    // will change size and with it the lengths of its ancestors. Malformed children throw here.
    for (std::size_t offset = 0; offset < e.content.size();) {
        if (holdsIndefiniteLength(readElementBy(Rules::ber, e.content, offset, e.depth + 1))) return true;
    }
    return false;
}

void appendLength(core::Bytes &out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t octets[sizeof(std::size_t)];
    std::size_t n = 0;
    // Collected lowest octet first and written in reverse: 300 is stored as 2C 01 and comes out as
    // 82 01 2C.
    for (auto l = length; l != 0; l >>= 8) octets[n++] = static_cast<std::uint8_t>(l);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    while (n > 0) out.push_back(octets[--n]);
}

// The element with every indefinite length replaced by the definite one; identifier and content
// octets as they are.
void appendDefinite(const Element &e, core::Bytes &out) {
    // A subtree without indefinite lengths is copied byte for byte, its length octets included.
    if (!holdsIndefiniteLength(e)) {
        out.insert(out.end(), e.encoded.begin(), e.encoded.end());
        return;
    }
    // The children are rewritten into a buffer first, because their total size must be known
    // before this element's length can be written.
    core::Bytes content;
    for (std::size_t offset = 0; offset < e.content.size();) {
        appendDefinite(readElementBy(Rules::ber, e.content, offset, e.depth + 1), content);
    }
    // Counts the identifier octets to copy: one for a low tag number, three for BF 81 00, where
    // the octet with bit 8 clear is the last.
    std::size_t identifier = 1;
    if ((e.tag & 0x1F) == 0x1F) {
        while (e.encoded[identifier] & 0x80) ++identifier;
        ++identifier;
    }
    out.insert(out.end(), e.encoded.begin(), e.encoded.begin() + static_cast<std::ptrdiff_t>(identifier));
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

// 30 80 02 01 05 00 00 becomes 30 03 02 01 05. Bytes after the first element are ignored.
core::Bytes firstElementAsDer(core::ByteView data) {
    std::size_t offset = 0;
    const Element e = readElementBy(Rules::ber, data, offset, 0);
    core::Bytes out;
    appendDefinite(e, out);
    return out;
}

// Bytes after the element are ignored; decodeExact() is the variant that refuses them.
Element decodeFirst(core::ByteView data) {
    std::size_t offset = 0;
    return readElement(data, offset, 0);
}

Element decodeExact(core::ByteView data) {
    std::size_t offset = 0;
    Element e = readElement(data, offset, 0);
    if (offset != data.size()) fail(std::to_string(data.size() - offset) + " bytes after the DER element");
    return e;
}

std::vector<Element> children(const Element &constructed) {
    if (!constructed.isConstructed()) fail("DER element is not constructed");
    std::vector<Element> out;
    std::size_t offset = 0;
    while (offset < constructed.content.size()) {
        // Passing depth + 1 keeps the nesting limit in force when a caller descends level by
        // level. An empty content gives an empty list.
        out.push_back(readElement(constructed.content, offset, constructed.depth + 1));
    }
    return out;
}

std::vector<Element> children(const Element &constructed, std::uint8_t expectedTag) {
    if (constructed.tag != expectedTag) {
        fail("expected tag 0x" + crypto::toHexLower(core::ByteView(&expectedTag, 1)) + ", found 0x" +
             crypto::toHexLower(core::ByteView(&constructed.tag, 1)));
    }
    return children(constructed);
}

Element childAt(const std::vector<Element> &list, std::size_t index, const char *what) {
    if (index >= list.size()) fail(std::string("missing ") + what);
    return list[index];
}

core::ByteView stripHeader(core::ByteView encoded) {
    if (encoded.size() < 2) fail("DER element shorter than its header");
    // Takes the second octet as the start of the length, so the tag must be a single octet. 30 82
    // 01 00 has a header of 2 + 2 = 4 octets.
    const std::size_t header = encoded[1] < 0x80 ? 2u : 2u + (encoded[1] & 0x7Fu);
    if (header > encoded.size()) fail("DER element shorter than its header");
    return encoded.subspan(header);
}

void expectTag(const Element &e, std::uint8_t tagByte, const char *what) {
    if (e.tag != tagByte) {
        fail(std::string(what) + ": expected tag 0x" + crypto::toHexLower(core::ByteView(&tagByte, 1)) + ", found 0x" +
             crypto::toHexLower(core::ByteView(&e.tag, 1)));
    }
}

std::string readOid(const Element &e) {
    expectTag(e, tag::oid, "OBJECT IDENTIFIER");
    const auto c = e.content;
    if (c.empty()) fail("empty OBJECT IDENTIFIER");
    // This check is what stops the inner loop below from running past the content.
    if (c.back() & 0x80) fail("truncated OBJECT IDENTIFIER");

    std::string text;
    std::size_t pos = 0;
    bool firstArc = true;
    while (pos < c.size()) {
        const std::size_t start = pos;
        if (c[pos] == 0x80) fail("OBJECT IDENTIFIER arc with a leading zero octet");
        while (c[pos] & 0x80) ++pos;  // the last octet has bit 8 clear, checked above
        ++pos;
        const std::size_t octets = pos - start;
        std::string arc;
        if (octets <= 8) {  // 56 bits fit a 64-bit value
            std::uint64_t v = 0;
            // Base 128 again: 86 48 gives 6 * 128 + 72 = 840.
            for (std::size_t i = start; i < pos; ++i) v = (v << 7) | (c[i] & 0x7Fu);
            if (firstArc) {
                // The first value packs two arcs as top * 40 + second, and only top 2 allows a
                // second arc above 39. 2A is 42, so "1.2"; 88 37 is 1079, so "2.999".
                const std::uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
                text = std::to_string(top) + "." + std::to_string(v - top * 40);
            } else {
                arc = std::to_string(v);
            }
        } else {
            // Arcs beyond 64 bits (UUID-based OIDs under 2.25) go through BIGNUM.
            crypto::BignumPtr bn(BN_new());
            if (!bn) fail(crypto::drainOpensslErrors("BN_new"));
            for (std::size_t i = start; i < pos; ++i) {
                if (!BN_lshift(bn.get(), bn.get(), 7) || !BN_add_word(bn.get(), c[i] & 0x7Fu)) {
                    fail(crypto::drainOpensslErrors("OBJECT IDENTIFIER arc"));
                }
            }
            // With more than eight octets and no leading zero octet the value is far above 80, so
            // the top arc can only be 2.
            if (firstArc && !BN_sub_word(bn.get(), 80)) fail(crypto::drainOpensslErrors("OBJECT IDENTIFIER arc"));
            char *dec = BN_bn2dec(bn.get());
            if (!dec) fail(crypto::drainOpensslErrors("BN_bn2dec"));
            arc = dec;
            OPENSSL_free(dec);
            if (firstArc) text = "2." + arc;
        }
        // The first value has already written its two arcs into text.
        if (!firstArc) {
            text += '.';
            text += arc;
        }
        firstArc = false;
    }
    return text;
}

BigInteger readInteger(const Element &e) {
    expectTag(e, tag::integer, "INTEGER");
    if (e.content.empty()) fail("empty INTEGER");
    // Redundant sign octets are accepted and dropped: 00 05 becomes 05, while 00 80 stays, since
    // 80 alone would be negative.
    return BigInteger::fromTwosComplement(e.content);
}

core::ByteView readBitStringData(const Element &e) {
    expectTag(e, tag::bitString, "BIT STRING");
    if (e.content.empty()) fail("empty BIT STRING");
    if (e.content[0] > 7) fail("BIT STRING with more than 7 unused bits");
    // The first octet counts the unused bits at the end. It is checked and removed but not
    // returned, so the caller sees only whole octets.
    return e.content.subspan(1);
}

core::ByteView readOctetString(const Element &e) {
    expectTag(e, tag::octetString, "OCTET STRING");
    return e.content;
}

core::Bytes readOctetStringValue(const Element &e) {
    // The constructed form splits the value into segments, joined here in order: 24 06 04 01 AA 04
    // 01 BB gives AA BB. Segments may be constructed in turn; any other tag throws.
    if (e.tag != (tag::octetString | 0x20)) {
        const auto value = readOctetString(e);
        return {value.begin(), value.end()};
    }
    core::Bytes out;
    for (const auto &piece : children(e)) {
        const auto value = readOctetStringValue(piece);
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

bool readBoolean(const Element &e) {
    expectTag(e, tag::boolean, "BOOLEAN");
    if (e.content.size() != 1) fail("BOOLEAN of " + std::to_string(e.content.size()) + " octets");
    // Any nonzero octet counts as true, not only FF.
    return e.content[0] != 0;
}

namespace {

// Reads `count` decimal digits at `pos`; none when a character is not a digit or text ends.
std::optional<int> digits(std::string_view s, std::size_t &pos, std::size_t count) {
    if (pos + count > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char ch = s[pos + i];
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    // Moved only once all digits are read, so a failed call leaves pos where it was.
    pos += count;
    return v;
}

// "Z", "+hhmm", "-hhmm" or (for GeneralizedTime) nothing. Gives the offset east of UTC in
// minutes, none when there is no zone, and sets `ok` false on anything else.
std::optional<int> zone(std::string_view s, std::size_t &pos, bool &ok) {
    ok = true;
    if (pos == s.size()) return std::nullopt;
    if (s[pos] == 'Z') {
        ++pos;
        return 0;
    }
    if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        const auto hh = digits(s, pos, 2);
        const auto mm = digits(s, pos, 2);
        if (!hh || !mm || *hh > 23 || *mm > 59) {
            ok = false;
            return std::nullopt;
        }
        // "+0530" gives 330 and "-0300" gives -180.
        return sign * (*hh * 60 + *mm);
    }
    ok = false;
    return std::nullopt;
}

std::optional<core::DateTime> assemble(const core::CalendarTime &c, std::optional<int> offsetMinutes) {
    // Days are checked only against 31 here, not against the length of the month.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 60) {
        return std::nullopt;
    }
    core::CalendarTime fixed = c;
    if (fixed.second == 60) fixed.second = 59;  // a leap second is kept inside its minute
    // Without a zone the fields are taken as local time.
    if (!offsetMinutes) return core::fromLocalCalendar(fixed);
    auto t = core::fromUtcCalendar(fixed);
    if (!t) return std::nullopt;
    // The offset is east of UTC, so it is subtracted: 12:00 at +0200 is 10:00 UTC.
    return *t - std::chrono::minutes(*offsetMinutes);
}

}  // namespace

std::optional<core::DateTime> readUtcTime(const Element &e) {
    if (e.tag != tag::utcTime) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char *>(e.content.data()), e.content.size());
    std::size_t pos = 0;
    // The declarators are evaluated left to right, so each call starts where the one before
    // stopped. The check below covers them all together.
    const auto yy = digits(s, pos, 2), mo = digits(s, pos, 2), d = digits(s, pos, 2), h = digits(s, pos, 2),
               mi = digits(s, pos, 2);
    if (!yy || !mo || !d || !h || !mi) return std::nullopt;
    std::optional<int> sec = 0;
    // Seconds may be absent and then count as 0, but a single digit is refused.
    if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') sec = digits(s, pos, 2);
    if (!sec) return std::nullopt;
    bool ok = false;
    const auto offset = zone(s, pos, ok);
    if (!ok || !offset || pos != s.size()) return std::nullopt;  // UTCTime always names its zone
    // Two-digit years below 76 fall in the 2000s: 75 is 2075 and 76 is 1976.
    core::CalendarTime c{
        .year = *yy < 76 ? 2000 + *yy : 1900 + *yy, .month = *mo, .day = *d, .hour = *h, .minute = *mi, .second = *sec};
    return assemble(c, offset);
}

std::optional<core::DateTime> readGeneralizedTime(const Element &e) {
    if (e.tag != tag::generalizedTime) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char *>(e.content.data()), e.content.size());
    std::size_t pos = 0;
    const auto y = digits(s, pos, 4), mo = digits(s, pos, 2), d = digits(s, pos, 2), h = digits(s, pos, 2);
    if (!y || !mo || !d || !h) return std::nullopt;
    core::CalendarTime c{.year = *y, .month = *mo, .day = *d, .hour = *h};
    auto isDigit = [&] { return pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; };
    // Minutes and seconds are optional, seconds only after minutes; absent ones keep the defaults
    // of CalendarTime.
    if (isDigit()) {
        const auto mi = digits(s, pos, 2);
        if (!mi) return std::nullopt;
        c.minute = *mi;
        if (isDigit()) {
            const auto sec = digits(s, pos, 2);
            if (!sec) return std::nullopt;
            c.second = *sec;
        }
    }
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        // A separator with no digit after it is refused.
        if (!isDigit()) return std::nullopt;
        int scale = 100000;
        while (isDigit()) {
            c.microsecond += (s[pos] - '0') * scale;
            // ".25" adds 200000 and 50000. After six digits scale is 0, so further digits are
            // consumed without effect.
            scale /= 10;
            ++pos;
        }
    }
    bool ok = false;
    const auto offset = zone(s, pos, ok);
    // Unlike UTCTime a missing zone is accepted here, but leftover text is not.
    if (!ok || pos != s.size()) return std::nullopt;
    return assemble(c, offset);
}

std::optional<core::DateTime> readTime(const Element &e) {
    if (e.tag == tag::utcTime) return readUtcTime(e);
    if (e.tag == tag::generalizedTime) return readGeneralizedTime(e);
    // A tag of another type gives none, just as malformed text does; a caller cannot tell the two
    // apart from the result.
    return std::nullopt;
}

}  // namespace tavrel::asn1
