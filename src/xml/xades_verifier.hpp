// Checks the XML signatures of a document on their own, each ds:Signature separately: every
// reference's digest, recomputed through the transforms it lists with libxml2's canonicaliser;
// the signature value over the canonical SignedInfo with the KeyInfo certificate whose key
// verifies it; the XAdES signing certificate against that certificate; and what the signature
// covers, with a warning for what a reader is shown but the signature does not cover. Trust in the
// certificate is decided elsewhere (path validation); this class says whether the document is
// intact and what is signed.
//
// Digests are computed by streaming the canonical form into the hash. Long runs of plain text (a
// Base64 data object) never enter the parsed document: the parser sees a placeholder, and the
// characters are read from the document again while they are digested.
// Depends on core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/format_error.hpp"
#include "core/time.hpp"
#include "core/verdict.hpp"
#include "crypto/digest.hpp"

namespace tavrel::xml {

// A xades:SignatureTimeStamp token and what its imprint must be the hash of: the ds:SignatureValue
// element canonicalised by the timestamp's method.
struct XadesSignatureTimestamp {
    core::Bytes token;  // the decoded EncapsulatedTimeStamp
    core::Bytes covered;
};

// A reference of xades:CompleteCertificateRefs or xades:CompleteRevocationRefs by its digest.
struct XadesReferenceDigest {
    std::string digestMethod;  // the DigestMethod's Algorithm
    core::Bytes digest;        // empty when absent or not Base64
};

// A xades141:ArchiveTimeStamp token and the digest its imprint must equal: of the references'
// data, SignedInfo, SignatureValue, KeyInfo and the unsigned signature properties before it, by
// the token's own hash and canonicalised by the method the element names (ETSI EN 319 132-1).
struct XadesArchiveTimestamp {
    core::Bytes token;
    std::optional<crypto::Digest> hash;  // the token's imprint algorithm; none when unreadable
    core::Bytes coveredDigest;           // empty when the input could not be formed
};

// One per ds:Signature, in document order.
struct XadesVerifyResult {
    bool referencesValid = false;  // true when problems is empty (every problem, not only a reference's)
    bool signatureValid = false;   // a KeyInfo certificate's key verified the signature value
    bool keyValueOnly = false;     // no certificate: the key of a ds:KeyValue verified it, the signer is unknown
    std::optional<core::Bytes> certificate;      // the signer's certificate (DER)
    std::vector<core::Bytes> otherCertificates;  // the rest of KeyInfo, candidate intermediates
    std::optional<core::DateTime> signingTime;   // only when a reference covers SignedProperties
    std::vector<std::string> scope;              // what this signature covers, readable
    // What is wrong with the signature, each with its sub-indication: a digest mismatch or a broken
    // structure proves a fault, content that cannot be found or an algorithm we lack does not.
    std::vector<core::Finding> problems;
    std::vector<std::string> warnings;  // e.g. "Part of the document is not signed: ..."
    bool showsUnsignedContent = false;  // a reader is shown content no reference covers
    // The weak digests (crypto::Digest::weak) the signature relies on, once each: whether it still
    // proves anything is for the verdict to say.
    std::vector<crypto::Digest> weakDigests;
    std::string label;  // the ds:Signature's Id, or its path when it has none
    std::vector<XadesSignatureTimestamp> signatureTimestamps;
    // XAdES-C: the complete references present, each by its digest (of the certificate, of the
    // DER CRL, of the DER OCSPResponse), in document order.
    bool hasCompleteCertificateRefs = false;
    bool hasCompleteRevocationRefs = false;
    std::vector<XadesReferenceDigest> certificateRefs, crlRefs, ocspRefs;
    // XAdES-X: the xades:SigAndRefsTimeStamp tokens; `covered` is ds:SignatureValue, every
    // xades:SignatureTimeStamp, xades:CompleteCertificateRefs and xades:CompleteRevocationRefs
    // (and attribute refs, were there any), each canonicalised by the timestamp's method.
    std::vector<XadesSignatureTimestamp> sigAndRefsTimestamps;
    // The validation data of a long-term signature: xades:CertificateValues and
    // xades:RevocationValues, each as it is carried (whether it proves anything is judged later).
    bool hasCertificateValues = false;
    bool hasRevocationValues = false;
    std::vector<core::Bytes> certificateValues;
    std::vector<core::Bytes> ocspValues;
    std::vector<core::Bytes> crlValues;
    std::vector<XadesArchiveTimestamp> archiveTimestamps;  // in document order, oldest first
};

// What raising a signature to a further level needs: the signature as verified, and what a
// timestamp appended after its last unsigned signature property covers with exclusive
// canonicalisation.
struct XadesExtensionInputs {
    XadesVerifyResult signature;
    bool hasUnsignedSignatureProperties = false;  // exactly one xades:UnsignedSignatureProperties
    // The prefixes ds and xades are bound there to XML-DSig and XAdES 1.3.2, so properties written
    // with them read as intended.
    bool prefixesAsWritten = false;
    // A xades:SigAndRefsTimeStamp's input: SignatureValue, every SignatureTimeStamp and the
    // complete references, each canonical on its own, concatenated.
    std::string sigAndRefsInput;
    // A xades141:ArchiveTimeStamp's input digest; empty when it could not be formed.
    core::Bytes archiveDigest;
};

class XadesVerifier {
public:
    // Every ds:Signature of the document. Throws core::FormatError only when the document as a
    // whole cannot be checked: not well-formed, entity references, no ds:Signature at all, or
    // (for a file) unreadable; everything about one signature goes into its result.
    static std::vector<XadesVerifyResult> verifyAll(std::string_view document);
    // The same on a file, parsed straight from disk.
    static std::vector<XadesVerifyResult> verifyAllFile(const std::filesystem::path &document);

    // For a document with exactly one ds:Signature (core::FormatError otherwise, and as verifyAllFile
    // throws); `hash` makes the archive digest.
    static XadesExtensionInputs extensionInputsFile(const std::filesystem::path &document, core::HashAlgorithm hash);
    // The first signature's result, as verifyAll and verifyAllFile give it.
    static XadesVerifyResult verify(std::string_view document);
    static XadesVerifyResult verifyFile(const std::filesystem::path &document);

    // The hash of a reference DigestMethod URI, matched exactly.
    static std::optional<crypto::Digest> _hashAlgorithmFromDigestMethod(std::string_view algorithm);
    // Whether an X509IssuerName text names the issuer of the certificate.
    static bool _issuerNameMatches(std::string_view text, core::ByteView certificateDer);
};

}  // namespace tavrel::xml
