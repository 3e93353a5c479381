// The implementation of what cms_verifier.hpp declares; it may use core, crypto, asn1 and OpenSSL.
#include "cms/cms_verifier.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "asn1/der_reader.hpp"
#include "cms/cms_oids.hpp"
#include "crypto/digest.hpp"
#include "crypto/openssl.hpp"
#include "crypto/signature_check.hpp"

namespace tavrel::cms {
namespace {

using asn1::Element;

// Deleter for the X509_NAME that d2i_X509_NAME allocates, so sameIssuer frees it on every return.
struct X509NameFree {
    void operator()(X509_NAME *name) const noexcept { X509_NAME_free(name); }
};

// Decodes the DER and compares with X509_NAME_cmp, which works on OpenSSL's canonical form, so two
// encodings of one name that differ only in letter case or string type still match. A name that
// cannot be decoded matches nothing.
bool sameIssuer(const X509 *cert, core::ByteView issuerNameDer) {
    // d2i_X509_NAME moves the pointer it is given past what it read, so it gets a local copy.
    const unsigned char *p = issuerNameDer.data();
    std::unique_ptr<X509_NAME, X509NameFree> name(d2i_X509_NAME(nullptr, &p, static_cast<long>(issuerNameDer.size())));
    if (!name) {
        ERR_clear_error();
        return false;
    }
    return X509_NAME_cmp(X509_get_issuer_name(cert), name.get()) == 0;
}

// Compares the serials as numbers, going through a BIGNUM, because the parser keeps them as
// BigInteger. A failed conversion counts as a different serial.
bool sameSerial(const X509 *cert, const asn1::BigInteger &serial) {
    crypto::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!bn) {
        ERR_clear_error();
        return false;
    }
    return asn1::BigInteger::fromBignum(bn.get()) == serial;
}

// An AlgorithmIdentifier as compared: the OID and its parameters, where absent and NULL
// parameters mean the same (both encodings are in use for the same algorithm).
struct Algorithm {
    std::string oid;
    // None for absent and for NULL parameters alike; otherwise the whole element, tag and length
    // included.
    std::optional<core::Bytes> parameters;
    // Filled only when the parameters are a SEQUENCE. Empty therefore means either an empty
    // SEQUENCE or another type, which readPssParameters tells apart by the size of the encoded
    // parameters.
    std::vector<Element> parameterFields;
};

Algorithm readAlgorithm(core::ByteView der) {
    const auto parts = asn1::children(asn1::decodeFirst(der), asn1::tag::sequence);
    Algorithm out;
    out.oid = asn1::readOid(asn1::childAt(parts, 0, "algorithm OID"));
    if (parts.size() > 1 && !parts[1].is(asn1::tag::null)) {
        out.parameters = core::Bytes(parts[1].encoded.begin(), parts[1].encoded.end());
        if (parts[1].is(asn1::tag::sequence)) out.parameterFields = asn1::children(parts[1]);
    }
    return out;
}

// The parameters are compared byte for byte, so RSA-PSS parameters that spell out a default differ
// from ones that omit it. An identifier that cannot be read equals nothing, which lets
// checkSignedAttributes report a mismatch and go on with its other checks.
bool sameAlgorithm(core::ByteView a, core::ByteView b) {
    try {
        const auto first = readAlgorithm(a);
        const auto second = readAlgorithm(b);
        return first.oid == second.oid && first.parameters == second.parameters;
    } catch (const std::exception &) {
        return false;
    }
}

// The initial values stand for fields the encoding leaves out. A hash turns to none only when a
// field names one that Digest::fromOid does not know, and _verify then refuses the signature
// instead of falling back to SHA-1.
struct PssParameters {
    std::optional<crypto::Digest> hash = crypto::Digest(crypto::Digest::Id::sha1);
    std::optional<crypto::Digest> maskHash = crypto::Digest(crypto::Digest::Id::sha1);
    int saltLength = 20;
};

// RSASSA-PSS-params (RFC 4055), with its SHA-1 defaults; a hash we cannot compute is none.
std::optional<PssParameters> readPssParameters(core::ByteView algorithmDer) {
    const auto algorithm = readAlgorithm(algorithmDer);
    PssParameters out;
    if (!algorithm.parameters) return out;
    // An empty SEQUENCE takes two bytes (30 00) and means all defaults. Anything longer that
    // yielded no fields is not a SEQUENCE, so it cannot be PSS parameters.
    if (algorithm.parameterFields.empty() && algorithm.parameters->size() > 2) return std::nullopt;
    for (const auto &field : algorithm.parameterFields) {
        // Each field is an explicit context tag around one element; this takes the element out of
        // its wrapper.
        const auto inner = asn1::childAt(asn1::children(field), 0, "PSS parameter");
        if (field.isContext(0)) {
            out.hash = crypto::Digest::fromOid(readAlgorithm(inner.encoded).oid);
        } else if (field.isContext(1)) {
            // The mask generation function is an AlgorithmIdentifier whose parameters are a second
            // AlgorithmIdentifier naming its hash, hence the two nested reads. One function is
            // accepted, and it must name its hash.
            const auto mgf = readAlgorithm(inner.encoded);
            if (mgf.oid != "1.2.840.113549.1.1.8" || !mgf.parameters) return std::nullopt;
            out.maskHash = crypto::Digest::fromOid(readAlgorithm(*mgf.parameters).oid);
        } else if (field.isContext(2)) {
            const auto salt = asn1::readInteger(inner);
            // At most 16 bits keeps the salt length within 65535, so the stoi below cannot
            // overflow: 32 passes, while 65536 needs 17 bits and is refused.
            if (salt.isNegative() || salt.bitLength() > 16) return std::nullopt;
            out.saltLength = std::stoi(salt.toDecimal());
        } else if (field.isContext(3)) {
            if (asn1::readInteger(inner).toDecimal() != "1") return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The signature algorithm comes from the SignerInfo and the key from the certificate, so the two
// can disagree. A plain RSA key may make both RSA kinds of signature, but a key restricted to PSS
// fits only rsaPss.
bool keyFits(crypto::SignatureScheme scheme, int keyType) {
    switch (scheme) {
        case crypto::SignatureScheme::rsaPkcs1: return keyType == EVP_PKEY_RSA;
        case crypto::SignatureScheme::rsaPss: return keyType == EVP_PKEY_RSA || keyType == EVP_PKEY_RSA_PSS;
        case crypto::SignatureScheme::ecdsa:
        case crypto::SignatureScheme::ecdsaPlain: return keyType == EVP_PKEY_EC;
        case crypto::SignatureScheme::dsa: return keyType == EVP_PKEY_DSA;
        case crypto::SignatureScheme::eddsa: return keyType == EVP_PKEY_ED25519 || keyType == EVP_PKEY_ED448;
    }
    return false;
}

// The last return catches every OID not listed above it. An attribute newly reported through
// malformedAttributes needs its own line here, or its finding will call it signing-certificate-v2.
const char *attributeName(const std::string &oid) {
    if (oid == oids::contentType) return "content-type";
    if (oid == oids::messageDigest) return "message-digest";
    if (oid == oids::signingTime) return "signing-time";
    if (oid == oids::algorithmProtection) return "algorithm protection";
    if (oid == oids::signingCertificate) return "signing-certificate";
    return "signing-certificate-v2";
}

// Whether the first ESSCertID names this certificate: its hash and, when given, issuer and serial.
bool namesCertificate(const std::vector<EssCertId> &ids, const X509 *cert, core::ByteView certificateDer) {
    // An attribute without entries names no certificate, so it counts as a mismatch.
    if (ids.empty()) return false;
    const auto &id = ids.front();
    std::optional<core::Bytes> digest;
    if (id.hashOid == oids::sha1) {
        digest = crypto::sha1(certificateDer);
    } else if (const auto hash = crypto::Digest::fromOid(id.hashOid)) {
        digest = crypto::Hasher::digest(*hash, certificateDer);
    }
    // The hash is mandatory: an algorithm that cannot be computed leaves digest unset and fails
    // like a wrong hash. Issuer and serial can only narrow the match further, each where given.
    if (!digest || *digest != id.hash) return false;
    if (id.issuerName && !sameIssuer(cert, *id.issuerName)) return false;
    return !id.serialNumber || sameSerial(cert, *id.serialNumber);
}

}  // namespace

// Returns the index of the first match in the list as passed; certificates that do not parse are
// skipped but still counted. When a subjectKeyIdentifier is set it alone decides, and issuer and
// serial are not consulted. With neither an identifier nor an issuer name, nothing matches.
std::optional<std::size_t> CmsVerifier::findSignerCertificate(const ParsedSignerInfo &signer,
                                                              const std::vector<core::Bytes> &certificates) noexcept {
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        const auto cert = crypto::parseX509(certificates[i]);
        if (!cert) continue;
        if (signer.subjectKeyIdentifier) {
            const ASN1_OCTET_STRING *keyId = X509_get0_subject_key_id(cert.get());
            // Reading the key identifier makes OpenSSL parse the extensions, which can leave
            // errors queued even though the search goes on.
            ERR_clear_error();
            // The lengths are compared first, so memcmp stays within both buffers.
            if (keyId != nullptr &&
                static_cast<std::size_t>(ASN1_STRING_length(keyId)) == signer.subjectKeyIdentifier->size() &&
                std::memcmp(ASN1_STRING_get0_data(keyId), signer.subjectKeyIdentifier->data(),
                            signer.subjectKeyIdentifier->size()) == 0) {
                return i;
            }
        } else if (!signer.issuerNameDer.empty() && sameIssuer(cert.get(), signer.issuerNameDer) &&
                   sameSerial(cert.get(), signer.serialNumber)) {
            return i;
        }
    }
    return std::nullopt;
}

// For a message held in memory. It is passed on twice: as it stands, which EdDSA needs, and as a
// callback that hashes it with whichever algorithm _verify asks for.
CmsVerifier::SignatureOutcome CmsVerifier::verifySignerSignature(const ParsedSignerInfo &signer, crypto::Digest digest,
                                                                 core::ByteView message,
                                                                 core::ByteView certificate) noexcept {
    return _verify(
        signer, digest, message, [&](crypto::Digest hash) { return crypto::Hasher::digest(hash, message); },
        certificate);
}

// For a signature made directly over the content. The callback must return the content's hash for
// the algorithm it is given, which need not be the digest argument, and it can be called twice.
// Without a message, EdDSA ends in a problem.
CmsVerifier::SignatureOutcome CmsVerifier::verifyContentSignature(
    const ParsedSignerInfo &signer, crypto::Digest digest, const std::function<core::Bytes(crypto::Digest)> &content,
    core::ByteView certificate) noexcept {
    return _verify(signer, digest, std::nullopt, content, certificate);
}

// Settles the key, the algorithm and their fit before any hashing, then branches by scheme. A
// problem is set when the check could not be made; a signature that simply does not match leaves
// it unset.
CmsVerifier::SignatureOutcome CmsVerifier::_verify(const ParsedSignerInfo &signer, crypto::Digest digest,
                                                   std::optional<core::ByteView> message,
                                                   const std::function<core::Bytes(crypto::Digest)> &hashed,
                                                   core::ByteView certificate) noexcept {
    SignatureOutcome out;
    try {
        const auto cert = crypto::parseX509(certificate);
        // The key is borrowed from cert, so it must not be freed and cert has to stay alive while
        // it is used.
        EVP_PKEY *key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
        if (key == nullptr) {
            ERR_clear_error();
            out.problem = "The signer's public key cannot be read.";
            return out;
        }
        const auto &oid = signer.signatureAlgorithmOid;
        const auto algorithm = crypto::signatureAlgorithmForOid(oid);
        if (!algorithm) {
            out.problem = "Unsupported signature algorithm OID: " + (oid.empty() ? std::string("(unreadable)") : oid);
            return out;
        }
        if (!keyFits(algorithm->scheme, EVP_PKEY_get_base_id(key))) {
            out.problem = "The signature algorithm does not fit the signer's key.";
            return out;
        }
        switch (algorithm->scheme) {
            case crypto::SignatureScheme::rsaPss: {
                const auto pss = readPssParameters(signer.signatureAlgorithmDer);
                if (!pss || !pss->hash || !pss->maskHash) {
                    out.problem = "The RSA-PSS parameters cannot be read.";
                } else {
                    // PSS hashes with the algorithm named in its own parameters; the digest
                    // argument plays no part here.
                    out.verified =
                        crypto::verifyPssDigestSignature(certificate, *pss->hash, hashed(*pss->hash), signer.signature,
                                                         {*pss->maskHash, pss->saltLength});
                }
                break;
            }
            case crypto::SignatureScheme::eddsa:
                // Pure EdDSA signs the signed attributes themselves; without them it would sign
                // the whole content, which is not kept.
                if (!message) {
                    out.problem = "An EdDSA signature without signed attributes cannot be checked.";
                } else {
                    out.verified = crypto::verifyMessageSignature(certificate, *message, signer.signature);
                }
                break;
            default: {
                // The digest algorithm makes the hash that is signed (as OpenSSL reads it). Some
                // producers sign with the hash their signature algorithm names instead; either
                // is a hash of the same bytes, which only the signer's key can have signed.
                std::optional<core::Bytes> der;
                // The plain form holds r and s side by side, whereas the check below takes the DER
                // form. A value that cannot be converted skips the check.
                if (algorithm->scheme == crypto::SignatureScheme::ecdsaPlain) {
                    der = crypto::plainEcdsaToDer(signer.signature);
                    if (!der) break;
                }
                // Only a view, so der is declared outside the block above to outlive it.
                const core::ByteView value = der ? core::ByteView(*der) : core::ByteView(signer.signature);
                out.verified = crypto::verifyDigestSignature(certificate, digest, hashed(digest), value);
                // With a SHA-512 digest algorithm and a signature algorithm that names SHA-256,
                // SHA-512 is tried first and SHA-256 only if that fails. When both name the same
                // hash, a second try could not change the result and is left out.
                if (!out.verified && algorithm->digest && *algorithm->digest != digest) {
                    out.verified = crypto::verifyDigestSignature(certificate, *algorithm->digest,
                                                                 hashed(*algorithm->digest), value);
                }
            }
        }
    } catch (const std::exception &) {
        // Mostly reached from PSS parameters that fail to decode, but an exception thrown by the
        // hashing callback ends here too. A problem already set is kept.
        out.verified = false;
        if (!out.problem) out.problem = "The signature algorithm's parameters cannot be read.";
        ERR_clear_error();
    }
    return out;
}

// Gathers findings instead of stopping at the first; an empty result means no objection. It
// compares attributes with the rest of the signer and does not check the signature itself.
std::vector<core::Finding> CmsVerifier::checkSignedAttributes(const ParsedSignerInfo &signer,
                                                              const std::string &encapsulatedContentType,
                                                              core::ByteView certificate,
                                                              bool counterSignature) noexcept {
    std::vector<core::Finding> errors;
    const auto format = [&](std::string text) {
        errors.push_back({core::SubIndication::formatFailure, std::move(text)});
    };
    try {
        // Comes before the early return below, so these findings are reported in either case.
        for (const auto &oid : signer.malformedAttributes) {
            format(std::string("The signed attribute ") + attributeName(oid) +
                   " occurs more than once or without exactly one value.");
        }
        if (signer.signedAttributesDer.empty()) return errors;
        if (counterSignature) {
            // A producer's slip that proves nothing against what was signed: it keeps the
            // counter-signature from being confirmed, not more.
            if (signer.contentType) {
                errors.push_back({core::SubIndication::sigConstraintsFailure,
                                  "The counter-signature's signed attributes name a content type, which a "
                                  "counter-signature has none of."});
            }
        } else if (!signer.contentType) {
            format("The signed attributes lack the content-type attribute.");
        } else if (*signer.contentType != encapsulatedContentType) {
            format("The content-type attribute does not match the type of the signed content.");
        }
        // The two algorithm fields lie outside the signed attributes, so the signature does not
        // cover them directly. This attribute is signed, and comparing it with them shows whether
        // they were changed.
        if (signer.hasAlgorithmProtection) {
            if (!sameAlgorithm(signer.protectedDigestAlgorithmDer, signer.digestAlgorithmDer)) {
                format(
                    "The algorithm protection attribute names another digest algorithm than the "
                    "signature uses.");
            }
            // An attribute that names no signature algorithm is reported in the same way as one
            // that names another.
            if (!signer.protectedSignatureAlgorithmDer ||
                !sameAlgorithm(*signer.protectedSignatureAlgorithmDer, signer.signatureAlgorithmDer)) {
                format(
                    "The algorithm protection attribute names another signature algorithm than the "
                    "signature uses.");
            }
        }
        const auto cert = crypto::parseX509(certificate);
        // When both attributes are present, both must name the certificate. The break limits this
        // to one finding, and a certificate that does not parse counts as a mismatch.
        for (const auto *ids : {&signer.signingCertificateV2, &signer.signingCertificate}) {
            if (!*ids) continue;
            if (!cert || !namesCertificate(**ids, cert.get(), certificate)) {
                errors.push_back({core::SubIndication::noSigningCertificateFound,
                                  "The signing-certificate attribute names another certificate than the signer's."});
                break;
            }
        }
    } catch (const std::exception &) {
        // Findings made before the exception stay in the list.
        format("The signed attributes cannot be checked.");
        ERR_clear_error();
    }
    return errors;
}

namespace {

// The hashes of one SEQUENCE OF OCTET STRING of a hash index.
std::vector<core::Bytes> hashList(const Element &list) {
    std::vector<core::Bytes> out;
    for (const auto &item : asn1::children(list, asn1::tag::sequence)) {
        const auto octets = asn1::readOctetString(item);
        out.emplace_back(octets.begin(), octets.end());
    }
    return out;
}

bool named(const std::vector<core::Bytes> &present, const core::Bytes &hash) {
    return std::find(present.begin(), present.end(), hash) != present.end();
}

}  // namespace

// The check runs one way: each hash in the index must belong to something the signature still
// holds, while items the index does not name are accepted. If it names A and B, a signature
// holding A, B and C passes, and one holding A and C gets a problem. An empty result means nothing
// is missing.
std::vector<std::string> CmsVerifier::checkHashIndex(const ParsedCms &cms, const ParsedSignerInfo &signer,
                                                     core::ByteView hashIndex) noexcept {
    try {
        const auto fields = asn1::children(asn1::decodeExact(hashIndex), asn1::tag::sequence);
        std::size_t next = 0;
        auto hash = std::optional<crypto::Digest>(core::HashAlgorithm::sha256);
        // The leading AlgorithmIdentifier is optional, and SHA-256 applies without it. It is told
        // from a hash list by its first child, an OID, where a list holds octet strings. The
        // emptiness test comes first because the certificate list may be empty.
        if (!fields.empty() && fields[0].is(asn1::tag::sequence) && !asn1::children(fields[0]).empty() &&
            asn1::children(fields[0])[0].is(asn1::tag::oid)) {
            hash = crypto::Digest::fromOid(asn1::readOid(asn1::children(fields[0])[0]));
            next = 1;
        }
        // Three hash lists must follow: four fields in all with an algorithm, three without.
        if (fields.size() != next + 3) {
            return {"The archive timestamp's hash index does not have the form of an ats-hash-index-v3."};
        }
        if (!hash) return {"The archive timestamp's hash index is made with a hash algorithm we cannot compute."};
        const auto digests = [&](const std::vector<core::Bytes> &items) {
            std::vector<core::Bytes> out;
            for (const auto &item : items) out.push_back(crypto::Hasher::digest(*hash, item));
            return out;
        };
        std::vector<core::Bytes> attributeValues;
        for (const auto &attribute : signer.unsignedAttributes) {
            for (const auto &value : attribute.valuesDer) {
                // The hash covers the attribute's type followed by one value, so an attribute with
                // two values gives two separate hashes.
                core::Bytes typeAndValue = attribute.typeDer;
                typeAndValue.insert(typeAndValue.end(), value.begin(), value.end());
                attributeValues.push_back(crypto::Hasher::digest(*hash, typeAndValue));
            }
        }
        struct Part {
            std::vector<core::Bytes> present;
            const char *what;
        };
        // The order must match that of the lists in the index, since the loop pairs parts[i] with
        // fields[next + i].
        const Part parts[] = {{digests(cms.certificates), "a certificate"},
                              {digests(cms.revocationChoices), "a revocation value"},
                              {attributeValues, "an unsigned attribute"}};
        std::vector<std::string> problems;
        for (std::size_t i = 0; i < 3; ++i) {
            for (const auto &h : hashList(fields[next + i])) {
                if (named(parts[i].present, h)) continue;
                problems.push_back(std::string("The archive timestamp's hash index names ") + parts[i].what +
                                   " that the signature no longer holds.");
                // One missing item is enough for each list, so at most three problems come back.
                break;
            }
        }
        return problems;
    } catch (const std::exception &) {
        return {"The archive timestamp's hash index cannot be read."};
    }
}

// The order of the updates is part of the format; changing it gives another imprint. The content
// goes in as its digest, already computed by the caller, while the other parts go in as encoded.
// Unlike the checks above, this is not noexcept, so an exception reaches the caller.
core::Bytes CmsVerifier::archiveImprint(const ParsedCms &cms, const ParsedSignerInfo &signer, crypto::Digest hash,
                                        core::ByteView contentDigest, core::ByteView hashIndex) {
    crypto::Hasher hasher(hash);
    hasher.update(cms.encapsulatedContentTypeDer);
    hasher.update(contentDigest);
    hasher.update(signer.signedFieldsDer);
    hasher.update(hashIndex);
    return hasher.finish();
}

}  // namespace tavrel::cms
