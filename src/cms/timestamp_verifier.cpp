// The implementation of what timestamp_verifier.hpp declares;
// it may use core, crypto, asn1 and OpenSSL.
#include "cms/timestamp_verifier.hpp"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "asn1/der_reader.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "crypto/digest.hpp"
#include "crypto/openssl.hpp"
#include "crypto/signature_check.hpp"

namespace tavrel::cms {
namespace {

using core::SubIndication;

// Reads an RFC 3161 timestamp token into a TimestampToken, recording failed checks as findings.
// read() parses the CMS envelope, has readTstInfo take the time and imprint from its content, then
// lets checkSigner find the TSA certificate, check digest and signature, and finish with
// checkTsaUsage. They all fill the same TimestampToken, so a token with errors may still carry its
// time, imprint and certificates. covers() only compares digests; callers must look at errors,
// signerUnknown and signatureVerified themselves.
constexpr const char *kTstInfo = "1.2.840.113549.1.9.16.1.4";

// TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber, genTime, ... }
void readTstInfo(core::ByteView der, TimestampToken &out) {
    // Fixed positions work because the first five TSTInfo fields are mandatory: the imprint is at
    // index 2 and genTime at 4, and optional fields come only after them.
    const auto fields = asn1::children(asn1::decodeExact(der), asn1::tag::sequence);
    const auto imprint = asn1::children(asn1::childAt(fields, 2, "message imprint"), asn1::tag::sequence);
    const auto algorithm = asn1::children(asn1::childAt(imprint, 0, "imprint algorithm"), asn1::tag::sequence);
    // An unknown hash leaves this empty without failing; read() reports it later, so the time and
    // signer are still examined.
    out.imprintHash = crypto::digestNamedBy(asn1::readOid(asn1::childAt(algorithm, 0, "imprint algorithm OID")));
    const auto hashed = asn1::readOctetString(asn1::childAt(imprint, 1, "hashed message"));
    out.imprint.assign(hashed.begin(), hashed.end());
    const auto genTime = asn1::childAt(fields, 4, "genTime");
    // RFC 3161 allows only GeneralizedTime here.
    out.genTime = asn1::readGeneralizedTime(genTime);
    // Throwing here keeps a token without a readable time from ever reaching checkSigner.
    if (!out.genTime) throw asn1::DerError("genTime");
}

// RFC 3161 section 2.3: the TSA certificate's extended key usage is timeStamping, and critical.
void checkTsaUsage(core::ByteView certificate, std::vector<core::Finding> &errors) {
    const auto cert = crypto::parseX509(certificate);
    if (!cert) {
        ERR_clear_error();
        errors.push_back({SubIndication::formatFailure, "The TSA certificate cannot be read."});
        return;
    }
    // The flag has to be tested as well: for a certificate without the extension OpenSSL returns a
    // mask with all bits set, which would pass the XKU_TIMESTAMP test.
    const bool hasUsage = (X509_get_extension_flags(cert.get()) & EXFLAG_XKUSAGE) != 0 &&
                          (X509_get_extended_key_usage(cert.get()) & XKU_TIMESTAMP) != 0;
    // Starting at -1 searches from the first extension; a negative result means not found and must
    // not be used as an index.
    const int at = X509_get_ext_by_NID(cert.get(), NID_ext_key_usage, -1);
    ERR_clear_error();
    if (!hasUsage) {
        errors.push_back({SubIndication::chainConstraintsFailure,
                          "The TSA certificate is not meant for timestamps: its extended key usage does not allow "
                          "timeStamping."});
    } else if (at < 0 || X509_EXTENSION_get_critical(X509_get_ext(cert.get(), at)) != 1) {
        errors.push_back({SubIndication::chainConstraintsFailure,
                          "The TSA certificate's extended key usage is not marked critical, as timestamps require."});
    }
}

// Returns early where later steps would lack their input; from the content digest on, it keeps
// going so that one pass reports several faults.
void checkSigner(const ParsedCms &parsed, const std::vector<core::Bytes> &knownCertificates, TimestampToken &out) {
    if (parsed.signerInfos.size() != 1) {
        out.errors.push_back({SubIndication::formatFailure, "The timestamp token does not have exactly one signer."});
        return;
    }
    const auto &signer = parsed.signerInfos.front();
    if (signer.parseError) {
        out.errors.push_back({SubIndication::formatFailure, "The timestamp's signer information cannot be read."});
        return;
    }
    const auto hash = crypto::digestNamedBy(signer.digestAlgorithmOid);
    if (!hash) {
        out.errors.push_back(
            {SubIndication::cryptoConstraintsFailureNoPoe,
             "The timestamp is signed with a digest algorithm we cannot compute: " + signer.digestAlgorithmOid + "."});
        return;
    }
    // The imprint's hash may already be listed by read(), so the search keeps each digest there
    // once.
    if (hash->weak() && std::find(out.weakDigests.begin(), out.weakDigests.end(), *hash) == out.weakDigests.end())
        out.weakDigests.push_back(*hash);
    // The index is only meaningful in the list it was found in, so source moves together with it.
    // The token's own certificates are tried first.
    const std::vector<core::Bytes> *source = &parsed.certificates;
    auto index = CmsVerifier::findSignerCertificate(signer, parsed.certificates);
    if (!index) {
        source = &knownCertificates;
        index = CmsVerifier::findSignerCertificate(signer, knownCertificates);
    }
    if (!index) {
        // No finding is added, so errors may be empty here while signatureVerified stays false.
        out.signerUnknown = true;
        return;
    }
    const auto &certificate = (*source)[*index];
    out.tsaCertificate = certificate;
    // CMS requires signed attributes for content that is not plain data, and the content digest
    // checked next is one of them.
    if (signer.signedAttributesDer.empty()) {
        out.errors.push_back({SubIndication::formatFailure, "The timestamp's signature has no signed attributes."});
        return;
    }
    // The signature covers the attributes, not the content itself; this comparison is what ties
    // the TSTInfo to it. A missing digest or content counts as a mismatch.
    const bool contentMatches = signer.messageDigest && parsed.encapsulatedContent &&
                                crypto::Hasher::digest(*hash, *parsed.encapsulatedContent) == *signer.messageDigest;
    if (!contentMatches)
        out.errors.push_back(
            {SubIndication::hashFailure, "The timestamp's content does not match the digest its TSA signed."});
    const auto outcome = CmsVerifier::verifySignerSignature(signer, *hash, signer.signedAttributesDer, certificate);
    if (outcome.problem) {
        out.errors.push_back(
            {SubIndication::sigCryptoFailure, "The timestamp's signature cannot be checked: " + *outcome.problem});
    }
    if (!outcome.verified)
        out.errors.push_back(
            {SubIndication::sigCryptoFailure, "The timestamp's signature does not verify with its TSA certificate."});
    // Both links must hold. The checks below add findings but do not reset this, so it can be true
    // while errors is not empty.
    out.signatureVerified = contentMatches && outcome.verified;
    // Either form of the attribute is enough; RFC 5816 added the second so that hashes other than
    // SHA-1 can be used.
    if (!signer.signingCertificate && !signer.signingCertificateV2) {
        out.errors.push_back({SubIndication::noSigningCertificateFound,
                              "The timestamp does not name its TSA certificate in a signing-certificate attribute."});
    }
    for (auto error : CmsVerifier::checkSignedAttributes(signer, parsed.encapsulatedContentType, certificate)) {
        error.text = "In the timestamp: " + error.text;
        out.errors.push_back(std::move(error));
    }
    checkTsaUsage(certificate, out.errors);
}

}  // namespace

TimestampToken TimestampVerifier::read(core::ByteView token,
                                       const std::vector<core::Bytes> &knownCertificates) noexcept {
    TimestampToken out;
    try {
        const auto parsed = CmsParser::parse(token);
        out.certificates = parsed.certificates;
        // This also guards the dereference of the content below, as a detached token has none.
        if (parsed.encapsulatedContentType != kTstInfo || !parsed.encapsulatedContent) {
            out.errors.push_back({SubIndication::formatFailure, "The timestamp token holds no timestamp information."});
            return out;
        }
        try {
            readTstInfo(*parsed.encapsulatedContent, out);
        } catch (const std::exception &) {
            // The inner catch gives this failure its own message; fields read before the throw
            // stay set.
            out.errors.push_back(
                {SubIndication::formatFailure, "The timestamp information in the token cannot be read."});
            return out;
        }
        if (!out.imprintHash) {
            out.errors.push_back({SubIndication::cryptoConstraintsFailureNoPoe,
                                  "The timestamp's message imprint is made with a hash algorithm we cannot compute."});
        } else if (out.imprintHash->weak()) {
            // The list is still empty here, so no search for duplicates is needed.
            out.weakDigests.push_back(*out.imprintHash);
        }
        checkSigner(parsed, knownCertificates, out);
    } catch (const std::exception &) {
        out.errors.push_back({SubIndication::formatFailure, "The timestamp token cannot be read."});
    }
    return out;
}

bool TimestampVerifier::covers(const TimestampToken &token, core::ByteView coveredDigest) noexcept {
    // The four-iterator std::equal also compares lengths, so a shortened digest does not match.
    // Without the empty test, an empty imprint would match an empty digest.
    return token.imprintHash.has_value() && !token.imprint.empty() &&
           std::equal(token.imprint.begin(), token.imprint.end(), coveredDigest.begin(), coveredDigest.end());
}

}  // namespace tavrel::cms
