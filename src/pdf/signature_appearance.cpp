// The implementation of what signature_appearance.hpp declares; it may use core and platform.
#include "pdf/signature_appearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/format_error.hpp"
#include "core/text.hpp"
#include "pdf/png_image.hpp"
#include "pdf/truetype_font.hpp"
#include "platform/executable_path.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

// Looked for first in the program's assets and then in a fixed list of system folders; the error
// text in findSignatureFont() spells the same name out, so the two have to change together.
constexpr const char *fontFileName = "DejaVuSans.ttf";
constexpr double largestFontSize = 11;
constexpr double smallestFontSize = 3;
// In points. Above or at this size each paragraph stays on one line; once even this size is too
// large, appearanceObjects() starts again from largestFontSize with wrapping and may go down to
// smallestFontSize.
constexpr double smallestUnwrappedSize = 6;
constexpr double lineSpacing = 1.2;

// Writes a number for PDF content with at most two decimals. Trailing zeros go first and then a
// bare dot, so 0.5 passes through "0.50" to "0.5" and 100 through "100.00" to "100"; the dot is
// what keeps the zeros of 100 itself from being stripped. A tiny negative such as -0.001 would
// come out as "-0" and is written as "0".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Turns UTF-8 into code points so that glyphs can be looked up one character at a time. The first
// byte tells how many bytes follow, and each of those adds six bits: C5 9F gives 5 from the first
// byte, then (5 << 6) | 0x1F = 0x15F. A sequence cut off by the end of the text is decoded from
// the bytes that are there.
std::u32string decode(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        }
        // Line breaks and tabs of a reason become spaces: the stamp wraps lines itself.
        out += cp < 0x20 ? U' ' : cp;
        // Steps over the first byte and its followers; with a cut-off sequence this lands past the
        // end, which ends the loop.
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// A line of text as the font's glyphs.
struct Run {
    std::vector<std::uint16_t> glyphs;
    std::u32string text;
};

// Measures and breaks text with the widths of one font. It keeps only a reference, so the font
// must outlive it.
class Typesetter {
public:
    explicit Typesetter(const TrueTypeFont &font) : font_(font) {}

    // A character the font lacks is shown as a question mark. Measuring, collecting the subset and
    // drawing all go through this method, so the three agree on which glyph stands for a
    // character.
    std::uint16_t glyph(char32_t c) const {
        const std::uint16_t g = font_.glyphFor(c);
        return g != 0 ? g : font_.glyphFor(U'?');
    }
    // Advances are in thousandths of the font size: glyphs adding up to 2500 at size 10 are 25
    // points wide.
    double width(std::u32string_view text, double size) const {
        double w = 0;
        for (char32_t c : text) w += font_.advance(glyph(c));
        return w * size / 1000;
    }
    // The paragraph broken into lines no wider than `limit`: at spaces where it can, inside a
    // word that is wider than a line by itself.
    std::vector<std::u32string> wrap(const std::u32string &paragraph, double size, double limit) const {
        std::vector<std::u32string> lines;
        std::u32string line;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            std::size_t end = paragraph.find(U' ', at);
            if (end == std::u32string::npos) end = paragraph.size();
            std::u32string word = paragraph.substr(at, end - at);
            // Skips the space itself. After the last word this is one past the end of the
            // paragraph, which also ends the loop.
            at = end + 1;
            // With an empty line no space is put in front, so leading spaces of a paragraph
            // vanish, while a double space inside a line is kept.
            const std::u32string candidate = line.empty() ? word : line + U' ' + word;
            if (width(candidate, size) <= limit) {
                line = candidate;
                continue;
            }
            if (!line.empty()) lines.push_back(line);
            line.clear();
            // Reached only when the word did not fit behind the current line, which is already
            // stored. A word that fits by itself skips this loop and starts the next line.
            while (width(word, size) > limit && word.size() > 1) {
                // At least one character is taken even when it is wider than the limit; otherwise
                // nothing would be erased and the loop would not end.
                std::size_t fit = 1;
                while (fit < word.size() && width(std::u32string_view(word).substr(0, fit + 1), size) <= limit) ++fit;
                lines.push_back(word.substr(0, fit));
                word.erase(0, fit);
            }
            // The rest of a split word opens a new line, and following words may still join it.
            line = word;
        }
        // An empty paragraph yields one empty line, so it still takes up a line's height.
        if (!line.empty() || lines.empty()) lines.push_back(line);
        return lines;
    }

private:
    const TrueTypeFont &font_;
};

// The mask keeps the result at four digits, which the buffer and the two-byte codes in the content
// stream and the character map rely on.
std::string hex16(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFFu);
    return text;
}

// The ToUnicode map wants UTF-16, so a code point beyond the basic plane becomes a surrogate pair:
// U+1F600 leaves v = 0xF600, whose upper bits 0x3D and lower bits 0x200 give D83D DE00.
std::string utf16Hex(char32_t cp) {
    if (cp < 0x10000) return hex16(static_cast<unsigned>(cp));
    const char32_t v = cp - 0x10000;
    return hex16(0xD800 + static_cast<unsigned>(v >> 10)) + hex16(0xDC00 + static_cast<unsigned>(v & 0x3FF));
}

// /Length counts the data alone, not the line end put before "endstream". The data must already be
// encoded as the entries say, since nothing is compressed here.
std::string stream(const std::string &entries, const std::string &data) {
    return "<< " + entries + (entries.empty() ? "" : " ") + "/Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream";
}

// The font's name without the characters a PDF name would have to escape.
std::string baseFontName(const fs::path &file) {
    std::string name;
    for (char c : file.stem().string()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') name += c;
    }
    // A file name made up only of other characters would leave the PDF name with nothing after the
    // subset tag.
    return name.empty() ? "Font" : name;
}

}  // namespace

// Without a requested visible signature the result stays default-constructed. The font file is
// left empty, so that appearanceObjects() looks for one itself.
VisibleAppearance visibleAppearanceFor(const core::SigningRequest &request) {
    VisibleAppearance out;
    if (!request.visibleSignature) return out;
    out.place = *request.visibleSignature;
    out.signerName = request.certificate.subjectCN();
    // A certificate without a common name is shown by its whole subject, so the stamp does not
    // lose its name line.
    if (out.signerName.empty()) out.signerName = request.certificate.subject;
    return out;
}

// Tries the candidates in order and returns the first that is a regular file; the assets come
// first, so the program's own font wins over an installed one.
fs::path findSignatureFont() {
    std::vector<fs::path> candidates{platform::assetsFolder() / "fonts" / fontFileName};
    for (const char *folder : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/TTF", "/usr/share/fonts/dejavu",
                               "/usr/share/fonts/dejavu-sans-fonts", "/usr/local/share/fonts"}) {
        candidates.push_back(fs::path(folder) / fontFileName);
    }
    for (const auto &candidate : candidates) {
        // With an error code, a folder that is missing or cannot be entered counts as "not here"
        // and the search goes on instead of ending in an exception.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    throw core::FormatError(
        "The visible signature cannot be drawn: the font DejaVuSans.ttf was found neither among the program's "
        "assets nor in the system's font folders.");
}

// Finds the UTC offset by reading the local calendar fields as if they were UTC and subtracting
// the real UTC fields. Local 11:20:05 against 08:20:05 gives 180 minutes, printed as +03:00.
std::string formatStampTime(core::DateTime t, core::Language language) {
    const auto local = core::toLocalCalendar(t);
    auto asUtc = local;
    // Fractions of a second are dropped on both sides, so that they cannot push the difference
    // just below a whole minute, which the cast would cut off.
    asUtc.microsecond = 0;
    const auto utc = core::toUtcCalendar(t);
    auto utcWhole = utc;
    utcWhole.microsecond = 0;
    const auto offsetMinutes =
        static_cast<long long>(std::chrono::duration_cast<std::chrono::minutes>(*core::fromUtcCalendar(asUtc) -
                                                                                *core::fromUtcCalendar(utcWhole))
                                   .count());
    // The sign is printed separately from the hours, since an offset of -30 minutes has zero hours
    // and would lose its minus otherwise: it becomes -00:30.
    const long long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    if (language == core::Language::tr) {
        // As Turkish users write a date: day.month.year.
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d %c%02lld:%02lld", local.day, local.month,
                      local.year, local.hour, local.minute, local.second, offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60);
        return text;
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02lld:%02lld", local.year, local.month,
                  local.day, local.hour, local.minute, local.second, offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

// Lays out the stamp first, then subsets the font to the glyphs that were really placed, and last
// writes the objects. They refer to each other by position, so the push order at the end must
// match the offsets given to ref(): 0 form, 1 to 5 font, 6 picture, 7 its mask. The caller needs
// six numbers from firstNumber on, seven with a picture and eight when it has transparency.
std::vector<std::string> appearanceObjects(const VisibleAppearance &visible, core::DateTime signingTime,
                                           const std::optional<std::string> &reason, long long firstNumber) {
    const fs::path fontPath = visible.fontFile.empty() ? findSignatureFont() : visible.fontFile;
    const auto font = TrueTypeFont::load(fontPath);
    std::optional<PngImage> image;
    if (const auto &picture = visible.place.imagePath; picture && !picture->empty()) {
        // The request holds the path as UTF-8 text.
        image = PngImage::load(fs::path(std::u8string(picture->begin(), picture->end())));
    }
    const Typesetter typesetter(font);
    const double w = visible.place.width;
    const double h = visible.place.height;
    // Six percent of the shorter side, held between 1 and 4 points: a 200 by 50 box gets 3, and
    // one 100 high and wider than that gets 4 instead of 6.
    const double margin = std::clamp(std::min(w, h) * 0.06, 1.0, 4.0);

    // The picture takes the left part, at most 30% of the width, its shape kept.
    double textLeft = margin;
    std::string imageDrawing;
    if (image) {
        const double boxW = (w - 2 * margin) * 0.3;
        const double boxH = h - 2 * margin;
        // The smaller ratio keeps the whole picture inside its box. In a 200 by 50 stamp the box
        // is 58.2 by 44, so a 100 by 100 picture is scaled by 0.44 to 44 by 44 and centred at x =
        // 10.1.
        const double scale = std::min(boxW / image->width, boxH / image->height);
        const double iw = image->width * scale;
        const double ih = image->height * scale;
        // An image is drawn into the unit square, so the matrix carries its size and position. The
        // q and Q around it keep that matrix from also scaling the text.
        imageDrawing = "q " + number(iw) + " 0 0 " + number(ih) + " " + number(margin + (boxW - iw) / 2) + " " +
                       number(margin + (boxH - ih) / 2) + " cm /Im1 Do Q\n";
        // The text starts after the full box, not after the scaled picture, so its left edge does
        // not depend on the picture's shape.
        textLeft = margin + boxW + margin;
    }
    // The lower bound of 1 keeps the width positive when the rectangle is smaller than its
    // margins; the sizes below are still worked out then.
    const double textWidth = std::max(1.0, w - textLeft - margin);
    const double textHeight = std::max(1.0, h - 2 * margin);

    const auto language = visible.place.language;
    std::vector<std::u32string> paragraphs{
        decode(core::render("stampSignedBy", language)), decode(visible.signerName),
        decode(core::render("stampDate", language, {formatStampTime(signingTime, language)}))};
    if (reason && !reason->empty()) paragraphs.push_back(decode(core::render("stampReason", language, {*reason})));

    // Each item on a line of its own at the largest size that fits; only when that would be
    // smaller than a stamp can be read are lines wrapped, and at the smallest size as many lines
    // as fit are kept.
    const auto fits = [&](const std::vector<std::u32string> &candidate, double at) {
        const bool narrow = std::all_of(candidate.begin(), candidate.end(), [&](const std::u32string &line) {
            return typesetter.width(line, at) <= textWidth;
        });
        // Counts a full line spacing for each line, the last included: four lines at size 9 need 4
        // * 9 * 1.2 = 43.2 points.
        return narrow && static_cast<double>(candidate.size()) * at * lineSpacing <= textHeight;
    };
    double size = largestFontSize;
    std::vector<std::u32string> lines;
    // Ends at the first size that fits, or at 5.5 when none does, which the test below takes as
    // the sign to wrap. Steps of 0.5 are exact in binary, so comparing with whole sizes is
    // reliable.
    for (; size >= smallestUnwrappedSize && !fits(paragraphs, size); size -= 0.5) {
    }
    if (size >= smallestUnwrappedSize) {
        lines = paragraphs;
    } else {
        // Starts from the largest size again, because broken lines are narrower and may fit at a
        // size where whole paragraphs did not. The lines are rebuilt on each pass since the breaks
        // depend on the size.
        for (size = largestFontSize;; size -= 0.5) {
            lines.clear();
            for (const auto &p : paragraphs) {
                for (auto &line : typesetter.wrap(p, size, textWidth)) lines.push_back(std::move(line));
            }
            if (fits(lines, size) || size <= smallestFontSize) break;
        }
    }
    // At least one line is kept however low the box is. A text height of 44 at size 3 holds
    // floor(44 / 3.6) = 12 lines; later ones are dropped from the end.
    const auto fitting = static_cast<std::size_t>(std::max(1.0, std::floor(textHeight / (size * lineSpacing))));
    if (lines.size() > fitting) lines.resize(fitting);

    // Collected after the cut, so dropped lines add nothing to the embedded font. It must hold
    // each glyph drawn below, because the lookup there throws for one that is not in the subset.
    std::set<std::uint16_t> used;
    for (const auto &line : lines) {
        for (char32_t c : line) used.insert(typesetter.glyph(c));
    }
    const auto subset = font.subset(used);

    // Clip to the box, frame it, then the picture and the text.
    std::string content = "q 0 0 " + number(w) + " " + number(h) + " re W n\n";
    // The line is 0.8 wide and runs 0.4 inside the edge, so its outer side meets the box and the
    // clip cuts nothing off.
    content += "q 0.16 0.32 0.62 RG 0.8 w 0.4 0.4 " + number(w - 0.8) + " " + number(h - 0.8) + " re S Q\n";
    content += imageDrawing;
    const double blockHeight = static_cast<double>(lines.size()) * size * lineSpacing;
    // Centres the block vertically, then goes down by the ascent from its top to the first
    // baseline. With margin 3, text height 44 and a block of 43.2 the top is at 46.6; an ascent of
    // 900 at size 9 puts the baseline at 38.5.
    double baseline = margin + (textHeight + blockHeight) / 2 - size * font.ascent() / 1000;
    content += "BT 0.08 0.12 0.2 rg /F1 " + number(size) + " Tf\n";
    double previousX = 0;
    double previousY = 0;
    std::map<std::uint16_t, char32_t> unicode;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double x = textLeft;
        // Td moves relative to the start of the previous line. The first move is therefore the
        // full position, and later ones are 0 across and one line spacing down.
        content += number(x - previousX) + " " + number(baseline - previousY) + " Td <";
        for (char32_t c : lines[i]) {
            // The codes written are the glyph numbers of the subset, not those of the original
            // font; /Identity-H and the identity /CIDToGIDMap below pass them on unchanged.
            const std::uint16_t g = subset.glyph.at(typesetter.glyph(c));
            content += hex16(g);
            // Keeps the first character seen for a glyph that several share. A character the font
            // lacks was drawn as a question mark and is copied as one too.
            unicode.try_emplace(g, font.glyphFor(c) != 0 ? c : U'?');
        }
        content += "> Tj\n";
        previousX = x;
        previousY = baseline;
        baseline -= size * lineSpacing;
    }
    content += "ET\nQ\n";

    const auto ref = [&](long long offset) { return std::to_string(firstNumber + offset) + " 0 R"; };
    // A subset's name starts with six capitals that tell it from the full font and other subsets.
    std::string tag;
    {
        // Mixes the used glyph numbers, in the set's ascending order, into one value and takes six
        // base-26 digits from it, so the same glyphs give the same tag each time.
        std::uint32_t mix = 2166136261u;
        for (std::uint16_t g : used) mix = (mix ^ g) * 16777619u;
        for (int i = 0; i < 6; ++i, mix /= 26) tag += static_cast<char>('A' + mix % 26);
    }
    const std::string fontName = "/" + tag + "+" + baseFontName(fontPath);

    // Only the first code, 0, is written, so the widths must follow the new numbers without a gap.
    // They do because subset() numbers glyphs in ascending order of their old numbers, the order
    // this walk relies on.
    std::string widths = "[0 [";
    for (const auto &[original, mapped] : subset.glyph) widths += number(font.advance(original)) + " ";
    widths += "]]";

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // One bfchar block may hold at most 100 entries, so 150 characters become blocks of 100 and
    // 50. The block is built before its header, which needs the final count.
    for (auto it = unicode.begin(); it != unicode.end();) {
        std::string block;
        std::size_t n = 0;
        for (; it != unicode.end() && n < 100; ++it, ++n) {
            block += "<" + hex16(it->first) + "> <" + utf16Hex(it->second) + ">\n";
        }
        cmap += std::to_string(n) + " beginbfchar\n" + block + "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CIDResource defineresource pop\nend\nend";

    const auto box = font.boundingBox();
    std::vector<std::string> objects;
    // The names /F1 and /Im1 must be the ones used in the content above.
    std::string resources = "/Font << /F1 " + ref(1) + " >>";
    if (image) resources += " /XObject << /Im1 " + ref(6) + " >>";
    objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 " + number(w) + " " + number(h) +
                                 "] /Resources << " + resources + " >>",
                             content));
    objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont " + fontName +
                      " /Encoding /Identity-H /DescendantFonts [" + ref(2) + "] /ToUnicode " + ref(3) + " >>");
    objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + fontName +
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                      ref(4) + " /W " + widths + " /CIDToGIDMap /Identity >>");
    objects.push_back(stream("", cmap));
    objects.push_back("<< /Type /FontDescriptor /FontName " + fontName + " /Flags 32 /FontBBox [" + number(box[0]) +
                      " " + number(box[1]) + " " + number(box[2]) + " " + number(box[3]) + "] /ItalicAngle 0 /Ascent " +
                      number(font.ascent()) + " /Descent " + number(font.descent()) + " /CapHeight " +
                      number(font.capHeight()) + " /StemV 80 /FontFile2 " + ref(5) + " >>");
    // /Length1 is the size of the font program before compression, while stream() adds the
    // compressed size as /Length.
    objects.push_back(stream("/Filter /FlateDecode /Length1 " + std::to_string(subset.program.size()),
                             flateCompress(subset.program)));
    if (image) {
        const std::string common = "/Type /XObject /Subtype /Image /Width " + std::to_string(image->width) +
                                   " /Height " + std::to_string(image->height) +
                                   " /BitsPerComponent 8 /Filter /FlateDecode";
        objects.push_back(stream(common + " /ColorSpace " + (image->channels == 3 ? "/DeviceRGB" : "/DeviceGray") +
                                     (image->alpha.empty() ? "" : " /SMask " + ref(7)),
                                 flateCompress(image->pixels)));
        // The mask goes last and only under the same condition that added /SMask above, so ref(7)
        // does not point at an object that was not written.
        if (!image->alpha.empty()) {
            objects.push_back(stream(common + " /ColorSpace /DeviceGray", flateCompress(image->alpha)));
        }
    }
    return objects;
}

}  // namespace tavrel::pdf
