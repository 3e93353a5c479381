// A PDF file's revisions, read from its chain of cross-reference sections (the last startxref,
// then each section's /Prev), and where a revision ends. Bounded for crafted files. Depends on
// core and pdf_source (qpdf).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "pdf/pdf_source.hpp"
#include "pdf/pdf_syntax.hpp"

namespace tavrel::pdf {

// How far before the end of a revision its "startxref" may be looked for.
inline constexpr std::size_t startxrefWindow = 1024;
// More cross-reference sections than any real document has.
inline constexpr std::size_t maxSections = 100000;

// The offset that the startxref right before `end` names, when `end` is the end of a revision:
// "startxref", the offset, "%%EOF" and at most one end of line.
std::optional<std::uint64_t> startxrefAtEnd(Source &source, std::uint64_t end);
// The last "startxref" offset near the end of the source, found as leniently as qpdf finds it.
std::optional<std::uint64_t> lastStartxref(Source &source);

// The file's revisions, from its chain of cross-reference sections (startxref, then /Prev).
class Revisions {
public:
    Revisions(Source &source, QPDF &pdf) {
        std::set<std::uint64_t> seen;
        auto section = lastStartxref(source);
        try {
            while (section && seen.insert(*section).second && sections_.size() < maxSections) {
                sections_.push_back(*section);
                section = previousSection(source, pdf, *section);
            }
        } catch (const std::exception &) {
            // The sections read so far stand; qpdf has opened the file, so its chain is readable.
        }
        // A linearized file's first-page section points forward to its main one: both belong to
        // the first revision. Otherwise every section is a revision of its own.
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            if (i > 0 && sections_[i] > sections_[i - 1]) {
                groupOf_[sections_[i]] = groupOf_[sections_[i - 1]];
                groupEnds_[groupOf_[sections_[i]]] = sections_[i];
                continue;
            }
            groupOf_[sections_[i]] = groupEnds_.size();
            groupEnds_.push_back(sections_[i]);
        }
    }

    int count() const { return static_cast<int>(groupEnds_.size()); }

    // 1-based index, in file order, of the revision that holds the section; 0 when none does.
    int revisionOf(std::uint64_t section) const {
        auto at = groupOf_.find(section);
        if (at == groupOf_.end()) return 0;
        const auto end = groupEnds_[at->second];
        return static_cast<int>(std::count_if(groupEnds_.begin(), groupEnds_.end(), [&](auto e) { return e <= end; }));
    }

private:
    // The /Prev of the section at `offset`: a classic table's trailer, or a cross-reference
    // stream's dictionary. The table itself is passed over, not read.
    static std::optional<std::uint64_t> previousSection(Source &source, QPDF &pdf, std::uint64_t offset) {
        std::vector<std::uint8_t> scratch;
        auto head = core::toString(source.view(offset, 64, scratch));
        std::size_t i = 0;
        while (i < head.size() && isPdfWhiteSpace(head[i])) ++i;
        std::uint64_t dictionaryAt = 0;
        if (head.compare(i, 4, "xref") == 0) {
            const auto trailer = findForward(source, offset + i, "trailer");
            if (!trailer) return std::nullopt;
            dictionaryAt = *trailer + 7;
        } else {
            const auto obj = head.find("obj", i);
            if (obj == std::string::npos) return std::nullopt;
            dictionaryAt = offset + obj + 3;
        }
        auto input = std::make_shared<QpdfInput>(source, source.size());
        input->seek(static_cast<qpdf_offset_t>(dictionaryAt), SEEK_SET);
        QPDFTokenizer tokenizer;
        bool empty = false;
        auto dictionary = QPDFObjectHandle::parse(input, "cross-reference section", tokenizer, empty, nullptr, &pdf);
        if (!dictionary.isDictionary()) return std::nullopt;
        auto prev = dictionary.getKey("/Prev");
        if (!prev.isInteger() || prev.getIntValue() < 0) return std::nullopt;
        return static_cast<std::uint64_t>(prev.getIntValue());
    }

    // A classic table holds only digits, "n", "f" and white space before its trailer, so the first
    // "trailer" after it is the one; reading it costs the table's size, not the file's.
    static std::optional<std::uint64_t> findForward(Source &source, std::uint64_t from, std::string_view word) {
        std::vector<std::uint8_t> scratch;
        constexpr std::size_t window = 1 << 16;
        for (auto offset = from; offset < source.size(); offset += window - word.size()) {
            const auto text = core::toString(source.view(offset, window, scratch));
            const auto at = text.find(word);
            if (at != std::string::npos) return offset + at;
            if (text.size() < window) break;
        }
        return std::nullopt;
    }

    std::vector<std::uint64_t> sections_;  // newest first
    std::map<std::uint64_t, std::size_t> groupOf_;
    std::vector<std::uint64_t> groupEnds_;  // per revision, its highest section offset
};

}  // namespace tavrel::pdf
