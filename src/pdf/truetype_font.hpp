// A TrueType font read for drawing the visible signature: its character map, advance widths and
// vertical metrics, and a subset of its glyphs to embed in the PDF. A signature stamp uses a few
// dozen glyphs of a font of several thousand, so only those (renumbered from 0, with .notdef and
// the parts of composite glyphs) are embedded. Depends on core.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tavrel::pdf {

class TrueTypeFont {
public:
    // Reads the font file; core::FormatError with a sentence naming the file when it is not a
    // TrueType font we can use.
    static TrueTypeFont load(const std::filesystem::path &file);
    // The same from the font's bytes; `name` is what the messages call it.
    static TrueTypeFont parse(std::string bytes, const std::string &name);

    // The glyph of a character; 0 (.notdef) when the font has none.
    std::uint16_t glyphFor(char32_t c) const;
    // Advance width in thousandths of the font size, as PDF /W arrays give it.
    double advance(std::uint16_t glyph) const;
    // Ascent, descent (negative) and cap height in thousandths of the font size.
    double ascent() const { return scaled(ascender_); }
    double descent() const { return scaled(descender_); }
    double capHeight() const { return scaled(capHeight_); }
    // The font's bounding box in thousandths of the font size: xMin, yMin, xMax, yMax.
    std::array<double, 4> boundingBox() const;

    struct Subset {
        std::string program;                           // a complete TrueType font
        std::map<std::uint16_t, std::uint16_t> glyph;  // glyph of this font -> glyph of the subset
    };
    // A font holding `glyphs` (plus .notdef and every component of a composite glyph), numbered
    // in the order of their numbers here.
    Subset subset(const std::set<std::uint16_t> &glyphs) const;

private:
    struct Table {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    double scaled(int units) const { return units * 1000.0 / unitsPerEm_; }
    std::string_view table(std::string_view tag) const;
    std::string_view glyphData(std::uint16_t glyph) const;
    void readCharacterMap();

    std::string bytes_;
    std::string name_;
    std::map<std::string, Table, std::less<>> tables_;
    int unitsPerEm_ = 1000;
    int ascender_ = 0;
    int descender_ = 0;
    int capHeight_ = 0;
    std::array<int, 4> bbox_{};
    bool longOffsets_ = false;
    std::uint16_t glyphCount_ = 0;
    std::uint16_t metricCount_ = 0;
    std::map<char32_t, std::uint16_t> characterMap_;
};

}  // namespace tavrel::pdf
