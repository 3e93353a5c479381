// Raising a signature to a long-term level, while signing and afterwards (`tavrel-cli extend`):
// the signer's validation data into the signature (a CMS's certificates and crls fields, a PDF's
// /DSS) and, for LTA, an archive timestamp (an archive-time-stamp-v3, a PDF document timestamp).
// Extending an LTA signature again adds fresh validation data and a new archive timestamp over
// everything before it, which is how an archive keeps a signature verifiable as algorithms age.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/bytes.hpp"
#include "core/models.hpp"
#include "core/result.hpp"
#include "net/tsa_client.hpp"
#include "signing/validation_data.hpp"

namespace tavrel::xml {
struct XadesPrepared;
}

namespace tavrel::signing {

struct LongTermContext {
    ValidationDataOptions validation;
    // A checked timestamp token over a digest made with `hash`.
    std::function<core::Result<net::TimestampToken>(core::ByteView digest)> stamp;
    core::DateTime at{};  // the moment the validation data must be current at
    core::HashAlgorithm hash = core::HashAlgorithm::sha256;
};

// Whether a level asks for validation data (LT and above, the extended levels included), and
// whether it asks for an archive timestamp.
bool wantsValidationData(core::SignatureLevel level);
bool wantsArchiveTimestamp(core::SignatureLevel level);
// Whether a level is one of the extended forms (C, X, XL), which reference the validation data in
// unsigned attributes or properties of their own.
bool isExtendedLevel(core::SignatureLevel level);

// A detached CMS, in place: the values in its certificates and crls fields and, for LTA, an
// archive-time-stamp-v3 over its first signer. The extended levels: the path's certificates in
// the certificates field and, on the first signer, complete-certificate-references and
// complete-revocation-references (C), then a CAdES-C-time-stamp over them (X), then
// certificate-values and revocation-values (XL). `contentDigest`: the signed file's digest made
// with the context's hash. Gives the level made.
core::Result<core::SignatureLevel> extendCms(core::Bytes &cms, core::ByteView contentDigest, core::ByteView signer,
                                             const std::vector<core::Bytes> &carried, core::SignatureLevel level,
                                             const LongTermContext &context);

// An XAdES signature being made, in `prepared`: its validation data as xades:CertificateValues and
// xades:RevocationValues (LT, and XL after the references and their timestamp) or referenced by
// xades:CompleteCertificateRefs and xades:CompleteRevocationRefs (C), a xades:SigAndRefsTimeStamp
// over them (X) and, for LTA, a xades141:ArchiveTimeStamp. `file`: the signed file, read once more
// for an archive timestamp.
core::Result<core::SignatureLevel> extendXades(xml::XadesPrepared &prepared, core::ByteView signatureValue,
                                               const std::filesystem::path &file, core::ByteView signer,
                                               core::SignatureLevel level, const LongTermContext &context);

// A signed PDF, extended in place by a /DSS update for `cms` and, for LTA, a document timestamp.
core::Result<core::SignatureLevel> extendPdf(const std::filesystem::path &file, core::ByteView cms,
                                             core::ByteView signer, const std::vector<core::Bytes> &carried,
                                             core::SignatureLevel level, const LongTermContext &context);

// `tavrel-cli extend`: a signed PDF (its newest signature), an XAdES document with one signature at
// level T or above, or the detached CAdES `signature` of `file`, raised where it lies; nothing
// changes unless everything succeeded.
core::Result<core::SigningResult> extendSignatureFile(const std::filesystem::path &file,
                                                      const std::optional<std::filesystem::path> &signature,
                                                      core::SignatureLevel level, const LongTermContext &context);

}  // namespace tavrel::signing
