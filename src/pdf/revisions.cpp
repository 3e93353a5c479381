// The implementation of what revisions.hpp declares;
// it may use core, crypto, asn1, platform and qpdf.
#include "pdf/revisions.hpp"

#include <algorithm>
#include <string>

#include "core/bytes.hpp"
#include "pdf/pdf_syntax.hpp"

namespace tavrel::pdf {

// Reads backwards from `end`, which must fall just after %%EOF and at most one line end; a missing
// piece on the way back to the keyword gives nullopt.
std::optional<std::uint64_t> startxrefAtEnd(Source &source, std::uint64_t end) {
    std::vector<std::uint8_t> scratch;
    // Keeps the subtraction below from wrapping when `end` is smaller than the window.
    const auto lookBack = std::min<std::uint64_t>(end, startxrefWindow);
    const auto tail = core::toString(source.view(end - lookBack, static_cast<std::size_t>(lookBack), scratch));
    std::string_view text = tail;
    // Tested before the single characters: removing only the \n would leave a \r that hides %%EOF.
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with("\n") || text.ends_with("\r")) {
        text.remove_suffix(1);
    }
    if (!text.ends_with("%%EOF")) return std::nullopt;
    text.remove_suffix(5);
    while (!text.empty() && isPdfWhiteSpace(text.back())) text.remove_suffix(1);
    // For "startxref\n1234" this moves from 14 down to 10, where the number starts.
    std::size_t digits = text.size();
    while (digits > 0 && isPdfDigit(text[digits - 1])) --digits;
    // Eighteen digits always fit 64 bits, so stoull cannot throw.
    if (digits == text.size() || text.size() - digits > 18) return std::nullopt;
    const auto offset = std::stoull(std::string(text.substr(digits)));
    text = text.substr(0, digits);
    while (!text.empty() && isPdfWhiteSpace(text.back())) text.remove_suffix(1);
    if (!text.ends_with("startxref")) return std::nullopt;
    return offset;
}

// Unlike startxrefAtEnd, takes the last keyword within the window, whatever follows its number.
std::optional<std::uint64_t> lastStartxref(Source &source) {
    std::vector<std::uint8_t> scratch;
    const auto lookBack = std::min<std::uint64_t>(source.size(), startxrefWindow);
    const auto tail =
        core::toString(source.view(source.size() - lookBack, static_cast<std::size_t>(lookBack), scratch));
    const auto at = tail.rfind("startxref");
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + 9;
    while (i < tail.size() && isPdfWhiteSpace(tail[i])) ++i;
    const auto start = i;
    while (i < tail.size() && isPdfDigit(tail[i]) && i - start < 18) ++i;
    // Without a digit stoull would throw.
    if (i == start) return std::nullopt;
    return std::stoull(tail.substr(start, i - start));
}

}  // namespace tavrel::pdf
