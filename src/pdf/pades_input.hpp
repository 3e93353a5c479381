// What the signing update needs to know about the input PDF (PadesHelper::PdfInfo), read once
// from the file: the last cross-reference section and its kind, the catalog and the form, the
// trailer's /ID and /Info. Internal to the PAdES writer. Depends on core and qpdf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pdf/pades_helper.hpp"

namespace tavrel::pdf {

// The page that shows a visible signature, written again with the widget in its /Annots.
struct VisiblePage {
    long long number = 0;
    long long generation = 0;
    std::string dict;
    std::string widgetRect;  // "[x1 y1 x2 y2]" in the page's coordinates
};

// What the update needs to know about the input.
struct PadesHelper::PdfInfo {
    std::uint64_t previousXref = 0;
    bool xrefIsStream = false;
    long long rootNumber = 0;
    long long rootGeneration = 0;
    std::optional<long long> previousSize;
    std::optional<std::string> idText;    // "[<..><..>]"
    std::optional<std::string> infoText;  // "N G R"
    long long highestObject = 0;
    std::string catalogDict;   // rewritten, with the new /AcroForm
    std::string acroFormDict;  // existing entries and fields plus the new field
    std::string fieldName;
    std::optional<VisiblePage> page;
};

// The input opened for reading; core::FormatError when it cannot be.
std::ifstream openInput(const std::filesystem::path &file);
// "N G R".
std::string objectNumberText(long long number, long long generation);

}  // namespace tavrel::pdf
