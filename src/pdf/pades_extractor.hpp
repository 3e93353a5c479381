// Finds every signature of a signed PDF for verification, through the document's form fields
// (/AcroForm /Fields, /FT /Sig, /V): for each, the CMS in its own /Contents, the two byte ranges
// of its own /ByteRange, the revision they cover and what later revisions changed.
//
// The checks guard against the known attacks on PDF signatures:
//   - the ranges must start at the first byte and leave out exactly one "<hex>" string, the
//     signature dictionary's own /Contents, so no unsigned bytes of the document can hide in the
//     gap;
//   - the signed part must end where a revision ends ("%%EOF" and an optional end of line, after
//     a startxref naming one of the file's cross-reference sections);
//   - what later revisions change is compared with qpdf object by object: only validation data,
//     further signatures and invisible signature fields leave the document as it was signed;
//     anything else is reported as a change, so a document changed after signing never
//     verifies silently.
// A signature that fails these checks is reported with its errors, not thrown: one broken
// signature must not hide the others, and must not be mistaken for none.
//
// The structure comes from qpdf, which reads lazily: finding the signatures reads the
// cross-reference sections and a few objects, never the whole file. The signed bytes are hashed
// by digestSignedContents in one pass over the file for all signatures, in constant memory.
// Depends on core, crypto, asn1, platform and qpdf.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/format_error.hpp"
#include "crypto/digest.hpp"

namespace tavrel::pdf {

struct PadesExtractedSignature {
    // DER of the CMS, without the zero padding of the placeholder; for a document timestamp the
    // timestamp token; for adbe.x509.rsa_sha1 the OCTET STRING of the PKCS#1 signature value.
    core::Bytes cms;
    // adbe.x509.rsa_sha1 only: the /Cert certificates, the signer's first.
    std::vector<core::Bytes> certificates;
    // The two byte ranges joined; only from the in-memory extractors.
    core::Bytes signedContent;
    // As written in the PDF.
    std::array<std::uint64_t, 4> byteRange{};
    // The field's full name: the names of its parents and its own, joined with ".".
    std::string fieldName;
    // Without the slash, e.g. "ETSI.CAdES.detached"; empty when the dictionary names none.
    std::string subFilter;
    // An RFC 3161 token over the revision (/SubFilter /ETSI.RFC3161 or /Type /DocTimeStamp),
    // not a CMS signature to be checked as one.
    bool documentTimestamp = false;
    // 1-based among the file's revisions; 0 when the byte range names no revision.
    int revision = 0;
    int revisionCount = 0;
    // Nothing but an end of line follows the signed part.
    bool coversWholeDocument = false;
    // changedWarning or laterSignaturesWarning when later revisions follow.
    std::vector<std::string> warnings;
    // Later revisions change what a reader is shown (or cannot be shown not to): changedWarning.
    bool changedAfterSigning = false;
    // Structural faults: a signature with any of these is not valid.
    std::vector<std::string> errors;
};

// One byte range to hash, with the algorithm its signature names.
struct DigestRequest {
    std::array<std::uint64_t, 4> byteRange{};
    crypto::Digest hash = core::HashAlgorithm::sha256;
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

    // Every signature, newest first: ordered by where its dictionary is stored, so the signature
    // of a later revision comes before those of earlier ones, broken ones included. Throws
    // core::FormatError when the PDF holds no signature or its structure cannot be read.
    static std::vector<PadesExtractedSignature> extractAll(core::ByteView pdf);
    static std::vector<PadesExtractedSignature> extractAllFile(const std::filesystem::path &pdf);

    // The digest of each request's two ranges with its own algorithm, in one pass over the file,
    // in the order of the requests. Throws core::FormatError when a range lies beyond the
    // file, the second range starts before the first ends, or the file cannot be read.
    static std::vector<core::Bytes> digestSignedContents(const std::filesystem::path &pdf,
                                                         const std::vector<DigestRequest> &requests);

    // The newest signature alone; its first error is thrown as core::FormatError.
    static PadesExtractedSignature extract(core::ByteView pdf);
    static PadesExtractedSignature extractFile(const std::filesystem::path &pdf);
    static core::Bytes digestSignedContent(const std::filesystem::path &pdf,
                                           const std::array<std::uint64_t, 4> &byteRange, crypto::Digest hash);
};

}  // namespace tavrel::pdf
