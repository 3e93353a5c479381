// Enveloping XAdES signatures, written as text in canonical form: the digest of each signed
// fragment is the digest a verifier computes after Canonical XML 1.0.
//
// The signed file goes into the document Base64-encoded. It is never held in memory:
// `prepareInPlace` streams it once, into the output and the data object's digest, after room for
// the header that `writeHeader` fills in once signed. The two-pass form (`prepare` hashes,
// `assemble` writes and checks the bytes written digest to the same value, catching a file that
// changed in between) serves when the signature's length was not as announced.
// Depends on core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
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
    bool ec = false;
    std::string objectId, propertiesId, propertiesRefId, objectRefId;
    std::size_t signatureLength = 0;  // what the certificate's key gives, in bytes
    // For a document written in place: the room left for everything before the file's Base64.
    std::size_t headerLength = 0;
    // The xades:UnsignedProperties, once a signature timestamp was added; empty at level B.
    std::string unsignedProperties;
    // The children of xades:UnsignedSignatureProperties in document order, each as written
    // (namespaces declared by its ancestors) and as exclusive Canonical XML gives it on its own.
    struct Property {
        std::string written;
        std::string canonical;
        std::string name;  // the local name ("SignatureTimeStamp")
    };
    std::vector<Property> unsignedSignatureProperties;
};

class XadesBuilder {
public:
    // Throws std::runtime_error (unreadable file or certificate).
    static XadesPrepared prepare(const std::filesystem::path &file, core::HashAlgorithm hash,
                                 const std::string &mimeType, core::ByteView certificateDer, core::DateTime signingTime,
                                 const core::ProgressCallback &progress = {});
    // One pass instead of two: writes the file's Base64 and the end of the document to `out` after
    // room for the header, hashing it on the way. The header's length is fixed by the signature
    // value's length, which the certificate's key decides (the RSA modulus, or r||s of the curve);
    // `writeHeader` then fills the room in. Throws std::runtime_error as `prepare` does.
    static XadesPrepared prepareInPlace(const std::filesystem::path &file, core::HashAlgorithm hash,
                                        const std::string &mimeType, core::ByteView certificateDer,
                                        core::DateTime signingTime, std::ostream &out,
                                        const core::ProgressCallback &progress = {});
    // False, with nothing written, when the signature does not have the key's length; the
    // document must then be written whole with `assemble`.
    static bool writeHeader(const XadesPrepared &prepared, core::ByteView signatureValue, std::ostream &out);
    // Writes the whole document to `out`. Throws std::runtime_error when the file cannot be read
    // or no longer matches what was prepared.
    static void assemble(const XadesPrepared &prepared, core::ByteView signatureValue,
                         const std::filesystem::path &file, std::ostream &out,
                         const core::ProgressCallback &progress = {});

    // The ds:SignatureValue element as exclusive Canonical XML 1.0 gives it in the document: what
    // the signature timestamp covers.
    static std::string canonicalSignatureValue(core::ByteView signatureValue);
    // The signature timestamp (a DER RFC 3161 token over `canonicalSignatureValue`), written by
    // `writeHeader` and `assemble` from then on. A header with it no longer fits the room that
    // `prepareInPlace` left, so such a document is written with `assemble`.
    static void addSignatureTimeStamp(XadesPrepared &prepared, core::ByteView token);

    // B-LT: xades:CertificateValues (the DER certificates) and xades:RevocationValues (CRLs and
    // OCSP answers) after the signature timestamp.
    static void addValidationValues(XadesPrepared &prepared, const std::vector<core::Bytes> &certificates,
                                    const std::vector<core::Bytes> &crls,
                                    const std::vector<core::Bytes> &ocspResponses);
    // The digest an archive timestamp is asked for, with exclusive canonicalisation: the data of
    // each reference of SignedInfo, then SignedInfo, SignatureValue and KeyInfo, then every unsigned
    // signature property so far. Reads the signed file once more for the data object's Base64.
    static core::Bytes archiveTimeStampDigest(const XadesPrepared &prepared, core::ByteView signatureValue,
                                              const std::filesystem::path &file);
    // B-LTA: a xades141:ArchiveTimeStamp holding the token, after the other properties.
    static void addArchiveTimeStamp(XadesPrepared &prepared, core::ByteView token);

    // XAdES-C: xades:CompleteCertificateRefs (each certificate of the path but the signer's, by
    // digest and issuer and serial) and xades:CompleteRevocationRefs (each CRL by digest and
    // issuer, time and number; each OCSP answer by responder and production time and the digest of
    // the DER OCSPResponse), after the signature timestamp. Throws std::runtime_error when a
    // certificate or answer cannot be read.
    static void addCompleteReferences(XadesPrepared &prepared, const std::vector<core::Bytes> &authorityCertificates,
                                      const std::vector<core::Bytes> &crls,
                                      const std::vector<core::Bytes> &ocspResponses);
    // What a xades:SigAndRefsTimeStamp covers, each part by exclusive Canonical XML on its own:
    // ds:SignatureValue, every xades:SignatureTimeStamp, xades:CompleteCertificateRefs and
    // xades:CompleteRevocationRefs, in that order.
    static std::string sigAndRefsTimeStampInput(const XadesPrepared &prepared, core::ByteView signatureValue);
    // XAdES-X (type 1): the xades:SigAndRefsTimeStamp holding the token, after the references.
    static void addSigAndRefsTimeStamp(XadesPrepared &prepared, core::ByteView token);

    // A signed document that exists, copied from `document` to `out` with `properties` (written as
    // this class writes them, with the prefixes ds and xades) added at the end of its one
    // xades:UnsignedSignatureProperties. Streams: the document is never held in memory. Throws
    // core::FormatError when the document has not exactly one such element, std::runtime_error when
    // it cannot be read or `out` written.
    static void appendUnsignedSignatureProperties(const std::filesystem::path &document,
                                                  const std::filesystem::path &out, std::string_view properties);

    static XadesPrepared _begin(core::HashAlgorithm hash, const std::string &mimeType, core::ByteView certificateDer,
                                core::DateTime signingTime);
    static std::string _signedInfo(const XadesPrepared &p, core::ByteView dataObjectDigest);
    static void _finish(XadesPrepared &p);
    // Everything before the file's Base64.
    // Writes the unsigned properties from their list.
    static void _rebuildUnsignedProperties(XadesPrepared &p);
    static std::string _header(const XadesPrepared &p, const std::string &signedInfo,
                               const std::string &signatureValue);

    // The issuer as "type=value" pairs in encoded order, values escaped as RFC 4514 requires.
    static std::vector<std::string> _issuerAttributes(core::ByteView certificateDer);
    // A DER Name as the text of an X509IssuerName: the pairs in reverse order, escaped for XML.
    static std::string _nameText(core::ByteView nameDer);
    // A xades:Cert (CertIDType): the certificate's digest, then its issuer and serial number.
    static std::string _certId(core::ByteView certificateDer, core::HashAlgorithm hash, bool forProperty);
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
