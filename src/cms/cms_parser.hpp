// Reads a CMS SignedData (a .p7s file, or the /Contents of a PDF signature) into what verification
// needs: the embedded certificates and, per signer, its serial, algorithms, the exact signed
// attribute bytes, the signature, the message digest, the signing time and the timestamp token.
// Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "asn1/big_integer.hpp"
#include "core/bytes.hpp"
#include "core/format_error.hpp"
#include "core/time.hpp"

namespace tavrel::cms {

// One ESSCertID / ESSCertIDv2 of a signing-certificate attribute (RFC 2634, RFC 5035).
struct EssCertId {
    std::string hashOid;  // SHA-1 for signingCertificate; SHA-256 unless given for V2
    core::Bytes hash;
    std::optional<core::Bytes> issuerName;  // DER of the directoryName of issuerSerial, when given
    std::optional<asn1::BigInteger> serialNumber;
};

// One unsigned attribute of a signer, as encoded: what an archive timestamp's hash index names.
struct UnsignedAttribute {
    std::string oid;
    core::Bytes typeDer;                 // the attrType OBJECT IDENTIFIER, tag and length included
    std::vector<core::Bytes> valuesDer;  // each AttributeValue, tag and length included
};

// An archive-time-stamp-v3 of a signer (ETSI EN 319 122-1): its token and the ATSHashIndexV3 the
// token carries as the unsigned attribute of its own signer.
struct ArchiveTimestampV3 {
    core::Bytes token;
    std::optional<core::Bytes> hashIndex;  // none when the token does not carry exactly one
    std::size_t attributeIndex = 0;        // its place among the signer's unsigned attributes
};

struct ParsedSignerInfo {
    // The signer identifier: issuerAndSerialNumber, or subjectKeyIdentifier.
    asn1::BigInteger serialNumber;
    core::Bytes issuerNameDer;  // empty for a subjectKeyIdentifier
    std::optional<core::Bytes> subjectKeyIdentifier;
    std::string digestAlgorithmOid;     // empty when unreadable
    std::string signatureAlgorithmOid;  // empty when unreadable
    core::Bytes digestAlgorithmDer;     // the whole AlgorithmIdentifiers as encoded
    core::Bytes signatureAlgorithmDer;
    core::Bytes signedAttributesDer;  // re-tagged as a SET: the bytes that were signed; empty when none
    core::Bytes signature;
    std::optional<core::Bytes> messageDigest;
    std::optional<std::string> contentType;  // the content-type attribute
    std::optional<core::DateTime> signingTime;
    // CMSAlgorithmProtection (RFC 6211): the algorithms as the signed attributes name them.
    bool hasAlgorithmProtection = false;
    core::Bytes protectedDigestAlgorithmDer;
    std::optional<core::Bytes> protectedSignatureAlgorithmDer;  // re-tagged as a SEQUENCE
    // ESS signing-certificate attributes; the first entry names the signer's certificate.
    std::optional<std::vector<EssCertId>> signingCertificate;
    std::optional<std::vector<EssCertId>> signingCertificateV2;
    // Signed attributes that occur more than once, or with other than one value.
    std::vector<std::string> malformedAttributes;
    std::optional<core::Bytes> timestampToken;  // DER of the signatureTimeStampToken value
    // The extended forms' unsigned attributes (C, X, X-L), each the DER of the attribute's value.
    std::optional<core::Bytes> completeCertificateRefs;  // CompleteCertificateRefs
    std::optional<core::Bytes> completeRevocationRefs;   // CompleteRevocationRefs
    std::optional<core::Bytes> escTimestampToken;        // the CAdES-C-time-stamp's token
    // What that token's imprint must be the hash of (CompleteReferences::escTimestampCovered);
    // empty when the token or either reference attribute is missing.
    core::Bytes escTimestampCovered;
    std::optional<std::vector<core::Bytes>> certificateValues;  // the certificates of certificate-values
    std::vector<core::Bytes> crlValues;                         // crlVals of revocation-values
    std::vector<core::Bytes> ocspValues;                        // ocspVals: DER BasicOCSPResponses
    // version, sid, digestAlgorithm, signedAttrs, signatureAlgorithm and signature, each as encoded
    // and joined: the part of the signer an archive timestamp covers.
    core::Bytes signedFieldsDer;
    std::vector<UnsignedAttribute> unsignedAttributes;  // in encoded order
    std::vector<ArchiveTimestampV3> archiveTimestamps;  // in encoded order, oldest first
    // The countersignature attributes' SignerInfos (RFC 5652 section 11.4): each signs this
    // signer's signature value.
    std::vector<ParsedSignerInfo> counterSignatures;
    std::optional<std::string> parseError;  // the SignerInfo could not be read; nothing else is set
};

struct ParsedCms {
    std::string encapsulatedContentType;
    core::Bytes encapsulatedContentTypeDer;          // the eContentType OID, tag and length included
    std::optional<core::Bytes> encapsulatedContent;  // the eContent octets; none for a detached signature
    std::vector<core::Bytes> certificates;           // in encoded order
    std::vector<core::Bytes> crls;                   // DER CertificateLists of the crls field
    std::vector<core::Bytes> ocspResponses;          // DER OCSPResponses of the crls field
    std::vector<core::Bytes> revocationChoices;      // every element of the crls field as encoded
    std::vector<ParsedSignerInfo> signerInfos;
};

class CmsParser {
public:
    // Bytes after the ContentInfo (the zero padding of a PDF /Contents) are ignored.
    // Throws core::FormatError.
    static ParsedCms parse(core::ByteView der);
};

}  // namespace tavrel::cms
