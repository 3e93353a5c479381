// The implementation of what cms_builder.hpp declares; it may use core, crypto, asn1 and OpenSSL.
#include "cms/cms_builder.hpp"

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "asn1/tbs_certificate.hpp"
#include "cms/cms_oids.hpp"
#include "crypto/digest.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::cms {
namespace {

namespace der = asn1::der;

// The serial and issuer identify the signer both in the signed attributes and in the SignerInfo.
// The key is optional here because it serves just to choose the signature algorithm.
struct SignerFields {
    asn1::Element serial;
    asn1::Element issuer;
    std::optional<asn1::Element> spki;
};

// The TBSCertificate fields the CMS needs.
SignerFields readSignerFields(core::ByteView certificate) {
    // Bytes after the certificate do not make the reading fail. The serial's tag is checked at
    // once, because buildSignedData copies its encoding unchanged into the SignerInfo.
    const auto tbs = asn1::readTbsCertificate(certificate, asn1::Trailing::ignored);
    SignerFields f{tbs.serialNumber, tbs.issuer, tbs.subjectPublicKeyInfo};
    asn1::expectTag(f.serial, asn1::tag::integer, "serialNumber");
    return f;
}

}  // namespace

core::Bytes CmsBuilder::_buildSignedAttributes(core::ByteView contentDigest, core::HashAlgorithm hashAlgorithm,
                                               core::ByteView certificate, core::DateTime signingTime) {
    const auto fields = readSignerFields(certificate);
    const auto hashOid = der::oid(core::oid(hashAlgorithm));
    const auto certHash = crypto::Hasher::digest(hashAlgorithm, certificate);

    // Ties the signature to one certificate by its hash, issuer and serial. The tag 0xA4 is the
    // context tag 4, constructed, which marks a directoryName among GeneralNames; it is wrapped
    // around the whole issuer name and does not replace its tag.
    const auto essCertIdV2 = der::sequence({
        der::sequence({hashOid}),  // written for SHA-256 too, not left out as the default
        der::octetString(certHash),
        der::sequence(
            {der::sequence({der::tlv(0xA4, fields.issuer.encoded)}), der::integer(asn1::readInteger(fields.serial))}),
    });
    // Written in this order, never re-sorted: it is also ascending in encoded length, so it is
    // the DER order of the SET OF for every hash and certificate.
    return der::set({
        der::sequence({der::oid(oids::contentType), der::set({der::oid(oids::data)})}),
        der::sequence({der::oid(oids::signingTime), der::set({der::utcTime(signingTime)})}),
        der::sequence({der::oid(oids::messageDigest), der::set({der::octetString(contentDigest)})}),
        der::sequence(
            {der::oid(oids::signingCertificateV2), der::set({der::sequence({der::sequence({essCertIdV2})})})}),
    });
}

core::Bytes CmsBuilder::getSignedAttributesHash(core::ByteView signedAttributes, core::HashAlgorithm hashAlgorithm) {
    core::Bytes set(signedAttributes.begin(), signedAttributes.end());
    // In the message the attributes carry the context tag [0], but CMS hashes them under the SET
    // tag. Both take one byte and the length stays the same, so swapping the first byte suffices.
    // It is done on a copy, which leaves the caller's bytes alone; empty input is hashed as it is.
    if (!set.empty()) set[0] = asn1::tag::set;
    return crypto::Hasher::digest(hashAlgorithm, set);
}

core::Bytes CmsBuilder::computeSignedAttributesDigest(core::ByteView contentDigest, core::HashAlgorithm hashAlgorithm,
                                                      core::ByteView certificate, core::DateTime signingTime) {
    // The same algorithm hashes the certificate inside the attributes and then the attributes
    // themselves.
    return getSignedAttributesHash(_buildSignedAttributes(contentDigest, hashAlgorithm, certificate, signingTime),
                                   hashAlgorithm);
}

std::string CmsBuilder::_signatureAlgorithmOid(core::ByteView certificate, core::HashAlgorithm hashAlgorithm) {
    bool ec = false;
    try {
        const auto fields = readSignerFields(certificate);
        if (fields.spki) {
            const auto spki = asn1::children(*fields.spki, asn1::tag::sequence);
            const auto algorithm = asn1::children(asn1::childAt(spki, 0, "algorithm"), asn1::tag::sequence);
            // Just the algorithm identifier of the key is compared; the curve in its parameters
            // plays no part in the choice.
            ec = asn1::readOid(asn1::childAt(algorithm, 0, "algorithm OID")) == oids::ecPublicKey;
        }
    } catch (const std::exception &) {
        ec = false;  // an unreadable key falls back to the RSA column
    }
    // For an EC key, position 1 gives ecdsa-with-SHA384; for another key it gives
    // sha384WithRSAEncryption. The default case covers the first position, with SHA-256, and any
    // position beyond 2.
    switch (core::position(hashAlgorithm)) {
        case 1: return ec ? "1.2.840.10045.4.3.3" : "1.2.840.113549.1.1.12";
        case 2: return ec ? "1.2.840.10045.4.3.4" : "1.2.840.113549.1.1.13";
        default: return ec ? "1.2.840.10045.4.3.2" : "1.2.840.113549.1.1.11";
    }
}

// Assembles the message from the inside out, around attributes rebuilt from the inputs. The
// signature value goes in as given, so an ECDSA signature has to be in DER form already, as
// rawEcdsaToDer makes it.
core::Bytes CmsBuilder::buildSignedData(core::ByteView contentDigest, core::HashAlgorithm hashAlgorithm,
                                        core::ByteView signatureValue, core::ByteView certificate,
                                        core::DateTime signingTime, std::optional<core::ByteView> timestampToken) {
    const auto fields = readSignerFields(certificate);
    // Shared by the SignerInfo and the SignedData's list of digest algorithms, so the two agree.
    const auto hashAlgorithmId = der::sequence({der::oid(core::oid(hashAlgorithm))});
    const auto signedAttributes = _buildSignedAttributes(contentDigest, hashAlgorithm, certificate, signingTime);

    core::Bytes unsignedAttributes;
    if (timestampToken) {
        // The token becomes the single value of an unsigned attribute. It can be added after
        // signing because the signature does not cover this set.
        unsignedAttributes = der::implicitContext(
            1, der::set({der::sequence({der::oid(oids::signatureTimeStampToken), der::set({*timestampToken})})}));
    }
    // Version 1 goes with a signer named by issuer and serial. The attributes are retagged to [0]
    // here, while the signature was made over their SET form.
    const auto signerInfo = der::sequence({
        der::integer(std::int64_t{1}), der::sequence({fields.issuer.encoded, fields.serial.encoded}), hashAlgorithmId,
        der::implicitContext(0, signedAttributes),
        der::sequence({der::oid(_signatureAlgorithmOid(certificate, hashAlgorithm))}), der::octetString(signatureValue),
        unsignedAttributes,  // empty without a timestamp token
    });
    // The embedded certificates are the signer's alone; issuing certificates have to come from
    // elsewhere.
    const auto signedData = der::sequence({
        der::integer(std::int64_t{1}),
        der::set({hashAlgorithmId}),
        der::sequence({der::oid(oids::data)}),  // detached: no content
        der::implicitContext(0, der::set({certificate})),
        der::set({signerInfo}),
    });
    return der::sequence({der::oid(oids::signedData), der::explicitContext(0, signedData)});
}

core::Bytes CmsBuilder::rawEcdsaToDer(core::ByteView raw) {
    // The two numbers must have equal length: 64 bytes split into 32 for r and 32 for s. Each half
    // is unsigned while a DER INTEGER is signed, so a half with its top bit set needs a leading
    // zero byte.
    const std::size_t half = raw.size() / 2;
    return der::sequence({der::integerFromUnsigned(raw.first(half)), der::integerFromUnsigned(raw.subspan(half))});
}

core::Bytes DigestInfoBuilder::build(core::ByteView digest, core::HashAlgorithm hashAlgorithm) {
    // The explicit NULL is part of the bytes an RSA verifier expects, unlike the identifiers in
    // buildSignedData, which leave it out. For SHA-256 the result is 19 bytes of header followed
    // by the 32 of the digest, 51 together.
    return der::sequence({der::sequence({der::oid(core::oid(hashAlgorithm)), der::null()}), der::octetString(digest)});
}

}  // namespace tavrel::cms
