// Finds the signature of a signed PDF for verification: the CMS in the /Contents hex string that
// the /ByteRange leaves out, the two signed byte ranges around it, and what was appended to the
// file after the signed revision.
//
// The checks guard against the known attacks on PDF signatures:
//   - the ranges must start at the first byte and leave out exactly one "<hex>" string, the value
//     of a /Contents key, so no unsigned bytes of the document can hide in the gap;
//   - the signed part must end where a revision ends ("%%EOF" and an optional end of line);
//   - bytes after it are later incremental updates: they are examined with qpdf and reported as a
//     warning, milder when they only add signatures or validation data, so a document changed
//     after signing never verifies silently.
//
// `extractFile` and `digestSignedContent` stream the file in chunks: memory does not grow with
// the size of the PDF (unless later revisions have to be examined, which qpdf reads on demand).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::pdf {

struct PadesExtractedSignature {
    // DER of the CMS, without the zero padding of the placeholder.
    core::Bytes cms;
    // The two byte ranges joined; empty from extractFile.
    core::Bytes signedContent;
    // As written in the PDF.
    std::array<std::uint64_t, 4> byteRange{};
    std::vector<std::string> warnings;
};

class PadesExtractException : public std::exception {
public:
    explicit PadesExtractException(std::string message) : message_(std::move(message)) {}
    const std::string &message() const noexcept { return message_; }
    // "PadesExtractException: " + message
    std::string toString() const { return "PadesExtractException: " + message_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class PadesExtractor {
public:
    static constexpr std::string_view changedWarning = "The document was changed after it was signed.";
    static constexpr std::string_view laterSignaturesWarning =
        "The document has later revisions that add signatures or validation data.";
    // The largest /Contents hex string accepted, brackets included.
    static constexpr std::uint64_t maxGapLength = 16 * 1024 * 1024;

    // More than three bytes and "%PDF" first.
    static bool looksLikePdf(core::ByteView bytes);

    // The first signature of a PDF held in memory. Throws PadesExtractException.
    static PadesExtractedSignature extract(core::ByteView pdf);

    // The same rules on a file read in chunks; signedContent stays empty (hash the ranges with
    // digestSignedContent). Throws PadesExtractException, also when the file cannot be read.
    static PadesExtractedSignature extractFile(const std::filesystem::path &pdf);

    // The hash of the two ranges, read from the file in chunks. Throws PadesExtractException.
    static core::Bytes digestSignedContent(const std::filesystem::path &pdf,
                                           const std::array<std::uint64_t, 4> &byteRange, core::HashAlgorithm hash);
};

}  // namespace tavrel::pdf
