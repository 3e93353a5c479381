// The implementation of what truetype_font.hpp declares; it may use core.
#include "pdf/truetype_font.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/format_error.hpp"

namespace tavrel::pdf {

namespace {

// Larger than any font a stamp needs; keeps a wrong file from being read whole.
constexpr std::uintmax_t maxFontSize = 64u << 20;

// Big-endian readers that fail with `problem` instead of reading past the end.
struct Reader {
    // A view, not a copy: the table or file behind it must outlive the reader, and offsets are
    // relative to its start.
    std::string_view data;
    // Held by reference, so each caller keeps the message in a named string for as long as it
    // reads.
    const std::string &problem;

    // The position is compared with the size first, so the subtraction cannot wrap round; adding
    // the two instead could overflow for a huge offset taken from the file. Reading two bytes at
    // the very end leaves 0 < 2 and throws.
    std::uint32_t uint(std::size_t at, int size) const {
        if (at > data.size() || data.size() - at < static_cast<std::size_t>(size)) throw core::FormatError(problem);
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        return v;
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(uint(at, 2)); }
    // Reinterprets the 16 bits as signed: 0xFFFF becomes -1, which is how negative metrics and the
    // contour count of a composite glyph are stored.
    std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) const { return uint(at, 4); }
};

void put16(std::string &out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void put32(std::string &out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Overwrites two bytes in place without a bounds check. subset() uses it only at offsets that
// parse() or forEachComponent() has already read through a Reader.
void set16(std::string &s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>((v >> 8) & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void set32(std::string &s, std::size_t at, std::uint32_t v) {
    set16(s, at, v >> 16);
    set16(s, at + 2, v & 0xFFFF);
}

// Adds the data up as big-endian 32-bit words, wrapping at 32 bits, with missing bytes at the end
// taken as zero. The bytes 00 00 00 01 02 give 1 + 0x02000000. Zero padding therefore does not
// change the sum, so a table may be summed before it is padded.
std::uint32_t checksum(std::string_view data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word = (word << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
        }
        sum += word;
    }
    return sum;
}

// Composite glyph flags.
constexpr std::uint16_t argsAreWords = 0x0001;
constexpr std::uint16_t haveScale = 0x0008;
constexpr std::uint16_t moreComponents = 0x0020;
constexpr std::uint16_t haveXYScale = 0x0040;
constexpr std::uint16_t haveTwoByTwo = 0x0080;

// Calls `visit(offsetOfGlyphIndex)` for every component of a composite glyph.
template <typename Visit>
void forEachComponent(std::string_view glyph, const std::string &problem, Visit visit) {
    const Reader r{glyph, problem};
    // The ten bytes are the glyph's header. It begins with the contour count, which is negative
    // for a composite, so empty and simple glyphs end here without a visit.
    if (glyph.size() < 10 || r.i16(0) >= 0) return;
    std::size_t at = 10;
    for (;;) {
        const std::uint16_t flags = r.u16(at);
        // Read only for its bounds check: the visitor is then free to read or overwrite these two
        // bytes.
        r.u16(at + 2);
        visit(at + 2);
        // Flags and glyph index take four bytes, the two arguments four as words or two as bytes.
        // Flags 0x0021 at offset 10 thus put the next component at 18, and a single scale (0x0029)
        // puts it at 20.
        at += 4 + ((flags & argsAreWords) ? 4 : 2);
        if (flags & haveScale) at += 2;
        if (flags & haveXYScale) at += 4;
        if (flags & haveTwoByTwo) at += 8;
        if (!(flags & moreComponents)) break;
    }
}

}  // namespace

// Reads the whole file into memory and hands it to parse(). The size is checked before the buffer
// is allocated, and a file that yields fewer bytes than its stated size is refused.
TrueTypeFont TrueTypeFont::load(const std::filesystem::path &file) {
    const std::string problem = "The font file " + file.string() + " cannot be read.";
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > maxFontSize) throw core::FormatError(problem);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw core::FormatError(problem);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw core::FormatError(problem);
    return parse(std::move(bytes), file.string());
}

// Checks the structure once, so that later methods can index the tables by glyph number. The bytes
// are moved into the font before a reader is made, as the readers look at the font's own copy.
TrueTypeFont TrueTypeFont::parse(std::string bytes, const std::string &name) {
    TrueTypeFont font;
    font.bytes_ = std::move(bytes);
    font.name_ = name;
    const std::string problem = "The font file " + name + " is not a TrueType font that can be used.";
    const Reader r{font.bytes_, problem};
    const std::uint32_t version = r.u32(0);
    // Fonts with CFF outlines start with "OTTO" and are refused here, since subset() works on the
    // glyf and loca tables.
    if (version != 0x00010000 && version != 0x74727565 /* "true" */) throw core::FormatError(problem);
    const std::uint16_t count = r.u16(4);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16u * i;
        // Reading the last field first proves that the whole 16-byte record is in the file,
        // including the tag that is cut out further down.
        r.u32(record + 12);
        // Tables are kept as offset and length, not as views, so they stay valid when the font
        // object is moved or copied. If a tag occurs twice, the later record wins.
        Table t{r.u32(record + 8), r.u32(record + 12)};
        if (t.offset > font.bytes_.size() || font.bytes_.size() - t.offset < t.length) throw core::FormatError(problem);
        font.tables_[font.bytes_.substr(record, 4)] = t;
    }
    for (const char *required : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"}) {
        if (!font.tables_.contains(std::string_view(required))) throw core::FormatError(problem);
    }
    const Reader head{font.table("head"), problem};
    // 16 is the smallest value the format allows, and the test also refuses zero.
    font.unitsPerEm_ = head.u16(18);
    if (font.unitsPerEm_ < 16) throw core::FormatError(problem);
    for (int k = 0; k < 4; ++k)
        font.bbox_[static_cast<std::size_t>(k)] = head.i16(36 + 2 * static_cast<std::size_t>(k));
    font.longOffsets_ = head.i16(50) != 0;
    const Reader hhea{font.table("hhea"), problem};
    font.ascender_ = hhea.i16(4);
    font.descender_ = hhea.i16(6);
    font.metricCount_ = hhea.u16(34);
    font.glyphCount_ = Reader{font.table("maxp"), problem}.u16(4);
    // The fallback for fonts whose OS/2 table is absent or older than version 2; the capital
    // height was added in that version and ends at byte 90.
    font.capHeight_ = font.ascender_;
    if (auto os2 = font.table("OS/2"); os2.size() >= 90 && Reader{os2, problem}.u16(0) >= 2) {
        font.capHeight_ = Reader{os2, problem}.i16(88);
    }
    // At least one metric must exist, because advance() and subset() take metricCount_ - 1 as the
    // last one. The loca table needs one entry more than there are glyphs, since a glyph ends
    // where the next begins.
    if (font.metricCount_ == 0 || font.metricCount_ > font.glyphCount_ ||
        font.table("hmtx").size() < 4u * font.metricCount_ ||
        font.table("loca").size() < (font.longOffsets_ ? 4u : 2u) * (font.glyphCount_ + 1u)) {
        throw core::FormatError(problem);
    }
    // Comes after glyphCount_ is set, which it needs to leave out glyph numbers the font does not
    // have.
    font.readCharacterMap();
    return font;
}

// An absent table gives an empty view, which callers use as the test for optional ones. The range
// was checked in parse(); the view points into bytes_ and lasts no longer than the font.
std::string_view TrueTypeFont::table(std::string_view tag) const {
    const auto it = tables_.find(tag);
    if (it == tables_.end()) return {};
    return std::string_view(bytes_).substr(it->second.offset, it->second.length);
}

// Fills characterMap_ from one subtable of cmap. All offsets in the records count from the start
// of that table, which is why the reader covers just it.
void TrueTypeFont::readCharacterMap() {
    const std::string problem = "The font file " + name_ + " has no Unicode character map.";
    const std::string_view cmap = table("cmap");
    const Reader r{cmap, problem};
    // The full-repertoire map when there is one, else the basic-plane one.
    std::optional<std::size_t> format12;
    std::optional<std::size_t> format4;
    for (std::uint16_t i = 0, n = r.u16(2); i < n; ++i) {
        const std::size_t record = 4 + 8u * i;
        const std::uint16_t platform = r.u16(record);
        const std::uint16_t encoding = r.u16(record + 2);
        const std::size_t offset = r.u32(record + 4);
        // Platform 0 is Unicode with any encoding; platform 3 is Windows, where 1 is the basic
        // plane and 10 the full repertoire. Others, such as its symbol encoding, would map codes
        // that are not Unicode.
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode) continue;
        const std::uint16_t format = r.u16(offset);
        if (format == 12 && !format12) format12 = offset;
        if (format == 4 && !format4) format4 = offset;
    }
    if (format12) {
        const std::size_t at = *format12;
        const std::uint32_t groups = r.u32(at + 12);
        // A group takes 12 bytes, so more groups than the table could hold means a damaged count,
        // refused before the loop starts.
        if (groups > cmap.size() / 12) throw core::FormatError(problem);
        for (std::uint32_t g = 0; g < groups; ++g) {
            const std::size_t group = at + 16 + 12u * g;
            const std::uint32_t first = r.u32(group);
            const std::uint32_t last = r.u32(group + 4);
            const std::uint32_t glyph = r.u32(group + 8);
            // Bounds the work a single group can cause and keeps the counter below within Unicode,
            // so it cannot wrap.
            if (last < first || last > 0x10FFFF || last - first > 0x10000) throw core::FormatError(problem);
            for (std::uint32_t c = first; c <= last; ++c) {
                // Glyph numbers run along with the characters: a group from 0x41 to 0x43 starting
                // at glyph 36 maps them to 36, 37 and 38. Numbers beyond the glyph count are left
                // out, so those characters count as absent.
                const std::uint32_t id = glyph + (c - first);
                if (id < glyphCount_) characterMap_[c] = static_cast<std::uint16_t>(id);
            }
        }
        return;
    }
    if (!format4) throw core::FormatError(problem);
    const std::size_t at = *format4;
    // The field holds twice the segment count, as do the offsets of the four parallel arrays that
    // follow.
    const std::size_t segments = r.u16(at + 6) / 2u;
    const std::size_t ends = at + 14;
    // The extra two bytes skip a padding field between the end codes and the start codes.
    const std::size_t starts = ends + 2 * segments + 2;
    const std::size_t deltas = starts + 2 * segments;
    const std::size_t rangeOffsets = deltas + 2 * segments;
    for (std::size_t s = 0; s < segments; ++s) {
        const std::uint32_t last = r.u16(ends + 2 * s);
        const std::uint32_t first = r.u16(starts + 2 * s);
        const std::uint16_t delta = r.u16(deltas + 2 * s);
        const std::uint16_t rangeOffset = r.u16(rangeOffsets + 2 * s);
        // 0xFFFF only marks the closing segment and is no character. The counter has 32 bits, so
        // it can pass an end code of 0xFFFF instead of wrapping to zero.
        for (std::uint32_t c = first; c <= last && c != 0xFFFF; ++c) {
            std::uint32_t glyph = 0;
            if (rangeOffset == 0) {
                // The delta is added modulo 65536, which lets it act as a negative number: 0x41 +
                // 0xFFE3 = 0x10024 becomes glyph 0x24.
                glyph = (c + delta) & 0xFFFFu;
            } else {
                // The range offset counts from the position of its own entry in the array, not
                // from the start of the subtable, and leads to a list with one glyph number for
                // each character of the segment.
                glyph = r.u16(rangeOffsets + 2 * s + rangeOffset + 2 * (c - first));
                // Zero in that list means no glyph; adding the delta would turn it into a real but
                // wrong one.
                if (glyph != 0) glyph = (glyph + delta) & 0xFFFFu;
            }
            if (glyph != 0 && glyph < glyphCount_) characterMap_[c] = static_cast<std::uint16_t>(glyph);
        }
    }
}

// Zero is the .notdef glyph, so callers read it as "the font lacks this character".
std::uint16_t TrueTypeFont::glyphFor(char32_t c) const {
    const auto it = characterMap_.find(c);
    return it == characterMap_.end() ? 0 : it->second;
}

double TrueTypeFont::advance(std::uint16_t glyph) const {
    const std::string problem = "The font file " + name_ + " has no width for a glyph.";
    // Glyphs from metricCount_ on share the width of the last full metric: with 3 metrics, glyph 7
    // uses metric 2, found at byte 8.
    const std::uint16_t metric = std::min<std::uint16_t>(glyph, static_cast<std::uint16_t>(metricCount_ - 1));
    return scaled(Reader{table("hmtx"), problem}.u16(4u * metric));
}

std::array<double, 4> TrueTypeFont::boundingBox() const {
    return {scaled(bbox_[0]), scaled(bbox_[1]), scaled(bbox_[2]), scaled(bbox_[3])};
}

// The outline lies between the glyph's loca entry and the next one. Equal entries give an empty
// view, as for a space, and so does a number beyond the glyph count.
std::string_view TrueTypeFont::glyphData(std::uint16_t glyph) const {
    const std::string problem = "The font file " + name_ + " has a damaged glyph table.";
    if (glyph >= glyphCount_) return {};
    const Reader loca{table("loca"), problem};
    // Short entries store half the offset, so 50 means byte 100.
    const std::size_t start = longOffsets_ ? loca.u32(4u * glyph) : 2u * loca.u16(2u * glyph);
    const std::size_t end = longOffsets_ ? loca.u32(4u * glyph + 4) : 2u * loca.u16(2u * glyph + 2);
    const std::string_view glyf = table("glyf");
    if (end < start || end > glyf.size()) throw core::FormatError(problem);
    return glyf.substr(start, end - start);
}

// Builds a new font file with only the needed glyphs, renumbered from 0 without gaps, and returns
// it with the map from old to new numbers.
TrueTypeFont::Subset TrueTypeFont::subset(const std::set<std::uint16_t> &glyphs) const {
    const std::string problem = "The font file " + name_ + " has a damaged glyph table.";
    // .notdef, the glyphs asked for and, transitively, the parts they are assembled from.
    std::set<std::uint16_t> kept{0};
    std::vector<std::uint16_t> pending(glyphs.begin(), glyphs.end());
    while (!pending.empty()) {
        const std::uint16_t g = pending.back();
        pending.pop_back();
        // A glyph already kept is not expanded again, which also ends the walk when composites
        // refer to each other in a circle.
        if (g >= glyphCount_ || !kept.insert(g).second) continue;
        const std::string_view data = glyphData(g);
        forEachComponent(data, problem, [&](std::size_t at) { pending.push_back(Reader{data, problem}.u16(at)); });
    }
    Subset out;
    // The right side is evaluated before the new entry is inserted, so glyphs 0, 36 and 68 become
    // 0, 1 and 2. The set is sorted, so new numbers rise with the old ones, which the /W array of
    // the appearance depends on.
    for (std::uint16_t g : kept) out.glyph[g] = static_cast<std::uint16_t>(out.glyph.size());
    const auto count = static_cast<std::uint16_t>(kept.size());

    std::string glyf;
    std::string loca;
    std::string hmtx;
    const Reader metrics{table("hmtx"), problem};
    for (std::uint16_t g : kept) {
        // The start offset is noted before the glyph is appended; the entry after the loop closes
        // the last glyph.
        put32(loca, static_cast<std::uint32_t>(glyf.size()));
        // A copy, because the component numbers inside a composite are rewritten to the new ones.
        // Only those two bytes change, so the glyph keeps its length and the walk over it stays
        // valid.
        std::string data(glyphData(g));
        forEachComponent(data, problem, [&](std::size_t at) {
            set16(data, at, out.glyph.at(Reader{data, problem}.u16(at)));
        });
        glyf += data;
        while (glyf.size() % 4 != 0) glyf += '\0';
        const std::uint16_t metric = std::min<std::uint16_t>(g, static_cast<std::uint16_t>(metricCount_ - 1));
        // Each kept glyph gets a full pair of width and bearing. With 3 metrics, old glyph 5 takes
        // its width from metric 2 and its bearing from byte 4 * 3 + 2 * 2 = 16.
        put16(hmtx, metrics.u16(4u * metric));
        // Glyphs past the last full metric have only their left side bearing.
        put16(hmtx,
              g < metricCount_ ? metrics.u16(4u * g + 2) : metrics.u16(4u * metricCount_ + 2u * (g - metricCount_)));
    }
    put32(loca, static_cast<std::uint32_t>(glyf.size()));

    std::string head(table("head"));
    set32(head, 8, 0);   // checkSumAdjustment, set below
    set16(head, 50, 1);  // long loca offsets
    std::string hhea(table("hhea"));
    // Equal to the glyph count, since the new hmtx has no shortened tail.
    set16(hhea, 34, count);
    std::string maxp(table("maxp"));
    set16(maxp, 4, count);
    // There is no cmap table: the PDF addresses glyphs by number and carries its own map to
    // Unicode.
    std::map<std::string, std::string> tables{{"glyf", glyf}, {"head", head}, {"hhea", hhea},
                                              {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
    // The hinting programs are small and keep the glyphs as their designer drew them at small sizes.
    for (const char *tag : {"cvt ", "fpgm", "prep", "OS/2"}) {
        if (auto t = table(tag); !t.empty()) tables[tag] = std::string(t);
    }
    // 32 bytes is the fixed header, which is all that version 3 of the table has.
    if (auto post = table("post"); post.size() >= 32) {
        std::string shortPost(post.substr(0, 32));
        set32(shortPost, 0, 0x00030000);  // no glyph names
        tables["post"] = shortPost;
    }

    const auto n = static_cast<std::uint16_t>(tables.size());
    std::uint16_t power = 1;
    std::uint16_t log2 = 0;
    // Finds the largest power of two not above n for the search fields of the header. With 11
    // tables it is 8 and log2 is 3, so the fields are 128, 3 and 176 - 128 = 48.
    while (power * 2 <= n) {
        power = static_cast<std::uint16_t>(power * 2);
        ++log2;
    }
    std::string font;
    put32(font, 0x00010000);
    put16(font, n);
    put16(font, 16u * power);
    put16(font, log2);
    put16(font, 16u * n - 16u * power);
    // Table data begins after the 12-byte header and one 16-byte record per table: byte 188 for 11
    // tables.
    std::size_t offset = 12 + 16u * n;
    std::string body;
    std::size_t headAt = 0;
    for (const auto &[tag, data] : tables) {  // std::map keeps the tags in the required order
        font += tag;
        put32(font, checksum(data));
        // Both parts are multiples of four, because the body is padded after each table, so every
        // table starts aligned. The length below is the one without padding.
        put32(font, static_cast<std::uint32_t>(offset + body.size()));
        put32(font, static_cast<std::uint32_t>(data.size()));
        if (tag == "head") headAt = offset + body.size();
        body += data;
        while (body.size() % 4 != 0) body += '\0';
    }
    font += body;
    // Must be the last change: the sum covers the complete file while the field in head is still
    // zero. Filling it in makes the sum over the whole file come to 0xB1B0AFBA.
    set32(font, headAt + 8, 0xB1B0AFBAu - checksum(font));
    out.program = std::move(font);
    return out;
}

}  // namespace tavrel::pdf
