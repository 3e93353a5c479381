// The PDF side of a PAdES signature: an incremental update that adds an invisible signature
// field and a signature dictionary whose /Contents will hold a detached CMS over the two byte
// ranges around it.
//
// Signing a PDF takes two calls around the token:
//
//     platform::PendingFile output(finalPath);            // nothing appears at finalPath ...
//     auto prepared = PadesHelper::prepareForSigning(hash, input, output.path(), reason, now);
//     ... sign prepared.value().digest (CMS signed attributes, token, timestamp) ...
//     auto done = PadesHelper::embedSignature(cms, output.path(),
//                                             prepared.value().hexStringLength,
//                                             prepared.value().contentsOffset);
//     output.commit();                                     // ... until everything succeeded
//
// The input is never changed and never loaded whole: it is copied to the output in chunks,
// hashed on the way, and the update is appended after its last byte. Memory use does not grow
// with the size of the file.
//
// Failures carry the bare reason (for example "startxref not found near end of PDF."); the
// signing provider puts "Signing failed: " in front of it.
// Depends on core, crypto, asn1, platform and qpdf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "pdf/signature_appearance.hpp"

namespace tavrel::pdf {

struct PadesPrepareResult {
    // Hash of the bytes before the /Contents hex string and after it, with the requested algorithm.
    core::Bytes digest;
    // Offset of the "<" that opens the /Contents hex string.
    std::uint64_t contentsOffset = 0;
    // Length of that hex string including both angle brackets.
    std::size_t hexStringLength = 0;
};

// Validation data for a document's security store (/DSS): DER certificates, OCSP answers, CRLs.
struct DssData {
    std::vector<core::Bytes> certificates;
    std::vector<core::Bytes> ocspResponses;
    std::vector<core::Bytes> crls;
};

class PadesHelper {
public:
    // Hex digits reserved for the CMS: 8192 bytes of signature.
    static constexpr std::size_t placeholderDigits = 16384;

    // Writes `input` followed by the signing update to `output` (which must not be `input`) and
    // returns the digest of the signed byte ranges. On failure nothing is left at `output`.
    static core::Result<PadesPrepareResult> prepareForSigning(core::HashAlgorithm hash,
                                                              const std::filesystem::path &input,
                                                              const std::filesystem::path &output,
                                                              const std::optional<std::string> &reason,
                                                              core::DateTime signingTime,
                                                              const core::ProgressCallback &progress = {});
    // The same with the field shown on a page when `visible` is given: the widget gets its
    // rectangle and an appearance (a stamp drawn by appearanceObjects), and the page is written
    // again in the update with the widget added to its /Annots. A page that does not exist, a
    // rectangle that is empty or leaves the page, a rotated page, or a font or picture that cannot
    // be used fail with a sentence and leave nothing at `output`.
    static core::Result<PadesPrepareResult> prepareForSigning(
        core::HashAlgorithm hash, const std::filesystem::path &input, const std::filesystem::path &output,
        const std::optional<std::string> &reason, core::DateTime signingTime,
        const std::optional<VisibleAppearance> &visible, const core::ProgressCallback &progress = {});

    // Writes the CMS, as lower-case hex padded with "0", into the placeholder of a prepared file.
    // The file's length does not change; on failure the file is left as it was.
    static core::VoidResult embedSignature(core::ByteView cms, const std::filesystem::path &prepared,
                                           std::size_t hexStringLength, std::uint64_t contentsOffset);

    // Appends an update whose catalog has a /DSS holding what the file's store held plus `data`,
    // each item once, and for each signature of `signatures` (its DER CMS) a /VRI entry naming
    // the data that validates it. The file is extended in place; on failure it is cut back.
    static core::VoidResult appendDss(const std::filesystem::path &file, const DssData &data,
                                      const std::vector<core::Bytes> &signatures);

    // Appends an update with a document timestamp field (/Type /DocTimeStamp, /SubFilter
    // /ETSI.RFC3161) and returns the digest of its byte range, for the timestamp token that
    // embedSignature then writes into /Contents. The file is read once to hash it and extended in
    // place; on failure it is cut back.
    static core::Result<PadesPrepareResult> prepareDocumentTimestamp(core::HashAlgorithm hash,
                                                                     const std::filesystem::path &file,
                                                                     const core::ProgressCallback &progress = {});

private:
    friend struct PadesHelperInternals;  // the steps below are tested one by one

    struct PdfInfo;
    // Object number, then its offset and generation.
    using XrefEntries = std::vector<std::pair<long long, std::pair<std::uint64_t, long long>>>;
    struct SignatureUpdate {
        std::string bytes;  // the ByteRange filled in, the placeholder all zeros
        std::uint64_t contentsOffset = 0;
        std::uint64_t contentsEnd = 0;
    };

    // The update that adds a signature field whose value dictionary holds `sigEntries` and the
    // /ByteRange and /Contents placeholder, appended after `inputSize` bytes ending in `lastByte`.
    // With `appearance` (its objects, numbered from the signature dictionary's number + 1 on) the
    // widget is shown on the page that `info` rewrites.
    static SignatureUpdate _signatureUpdate(const PdfInfo &info, std::uint64_t inputSize, char lastByte,
                                            std::string_view sigEntries,
                                            const std::vector<std::string> &appearance = {});
    // The cross-reference section of an update (of the kind of the file's last one), its trailer
    // and startxref. `nextNumber`: the first object number the update leaves unused.
    static std::string _xrefAndTrailer(const PdfInfo &info, XrefEntries entries, std::uint64_t xrefOffset,
                                       long long nextNumber);
    // With `visible`, also the page that will show the signature, checked against the request.
    static PdfInfo _parsePdf(const std::filesystem::path &input, const VisibleAppearance *visible = nullptr);
    static std::string _readObjectContent(const std::filesystem::path &input, std::uint64_t offset);
    static std::string _addAcroFormToCatalog(std::string_view catalogBody, long long acroFormNumber);
    static std::string _formatPdfDate(core::DateTime t);
    static std::string _pdfStringEscape(std::string_view bytes);
    // The reason as PDF text-string bytes: one byte per character when every character fits,
    // otherwise UTF-16BE with a byte-order mark.
    static std::string _pdfTextBytes(std::string_view utf8);
    // Fills in the ByteRange of the appended update (not of the input, which may hold such text).
    static void _replaceByteRangePlaceholder(std::string &update, std::uint64_t contentsOffset,
                                             std::uint64_t contentsEnd, std::uint64_t totalLength);
};

}  // namespace tavrel::pdf
