// What a visible signature shows on the page: a stamp with the signer's name, the signing time
// and the reason, and optionally a picture, drawn as a form XObject (the widget's /AP /N) with an
// embedded subset of a TrueType font, so that every letter - Turkish ones included - renders and
// can be copied as text. Depends on core.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/models.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace tavrel::pdf {

struct VisibleAppearance {
    core::VisibleSignature place;  // the page, the rectangle and the picture
    std::string signerName;
    // The TrueType font to draw with; empty means findSignatureFont().
    std::filesystem::path fontFile;
};

// The stamp a signing request asks for: its place and picture, and the certificate's name.
VisibleAppearance visibleAppearanceFor(const core::SigningRequest &request);

// The sentence that refuses a visible signature on a document that is not a PDF.
inline constexpr const char *visibleNeedsPdf =
    "A visible signature can be shown only on a PDF document; sign it as PAdES or without a visible signature.";

// DejaVuSans.ttf from the program's assets (fonts/), else from the usual system font folders;
// core::FormatError when there is none, so that no signature goes out with an appearance that
// cannot be drawn.
std::filesystem::path findSignatureFont();

// The width and height in points of page `page` (1 = the first) of a PDF, from its MediaBox; a
// failure with a sentence when the file cannot be read or has no such page.
core::Result<std::pair<double, double>> pdfPageSize(const std::filesystem::path &file, int page);

// "2026-12-16 11:20:05 +03:00": the local time with its offset from UTC.
std::string formatStampTime(core::DateTime t, core::Language language = core::Language::en);

// The PDF objects of the appearance, numbered from `firstNumber` on: the first is the form
// XObject for /AP /N, the others are its font and picture. Each is the text between
// "N 0 obj\n" and "\nendobj". The reason is the signature's own. core::FormatError for a font
// or picture that cannot be used.
std::vector<std::string> appearanceObjects(const VisibleAppearance &visible, core::DateTime signingTime,
                                           const std::optional<std::string> &reason, long long firstNumber);

}  // namespace tavrel::pdf
