// Enveloping XAdES signatures, written as text in canonical form: the digest of each signed
// fragment is the digest a verifier computes after Canonical XML 1.0.
//
// The signed file goes into the document Base64-encoded. It is never held in memory: `prepare`
// streams it through the data object's digest, and `assemble` streams it again into the output,
// checking that the bytes written digest to the same value, so a file that changed in between is
// caught instead of producing a signature that cannot verify.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/progress.hpp"
#include "core/time.hpp"

namespace tavrel::xml {

struct XadesPrepared {
    std::string signedInfo;
    std::string signedProperties;
    // The data object is its start tag, the file in Base64 and its end tag.
    std::string dataObjectStart;
    std::string dataObjectEnd;
    core::Bytes dataObjectDigest;
    core::Bytes hashToSign;
    std::string signatureId;
    core::Bytes certificateDer;
    core::HashAlgorithm hashAlgorithm = core::HashAlgorithm::sha256;
};

class XadesBuilder {
public:
    // Throws std::runtime_error (unreadable file or certificate).
    static XadesPrepared prepare(const std::filesystem::path &file, core::HashAlgorithm hash,
                                 const std::string &mimeType, core::ByteView certificateDer, core::DateTime signingTime,
                                 const core::ProgressCallback &progress = {});
    // Writes the whole document to `out`. Throws std::runtime_error when the file cannot be read
    // or no longer matches what was prepared.
    static void assemble(const XadesPrepared &prepared, core::ByteView signatureValue,
                         const std::filesystem::path &file, std::ostream &out,
                         const core::ProgressCallback &progress = {});

    // The issuer as "type=value" pairs in encoded order, values escaped as RFC 4514 requires.
    static std::vector<std::string> _issuerAttributes(core::ByteView certificateDer);
    // Splits at commas not preceded by a backslash and joins the parts in reverse order.
    static std::string _reverseRdn(const std::string &name);
    static std::string _escapeRfc4514(const std::string &value);
    static std::string _escapeText(const std::string &text);
    static std::string _formatSigningTime(core::DateTime t);
    static std::string _hexToDecimal(const std::string &hex);
    static std::string digestMethod(core::HashAlgorithm hash);
    static std::string signatureMethod(core::HashAlgorithm hash, bool ec);
};

}  // namespace tavrel::xml
