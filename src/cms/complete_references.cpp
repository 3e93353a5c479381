// The implementation of what complete_references.hpp declares; it may use core, crypto and asn1.
#include "cms/complete_references.hpp"

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "asn1/tbs_certificate.hpp"
#include "cms/cms_oids.hpp"
#include "crypto/digest.hpp"

namespace tavrel::cms {
namespace {

namespace der = asn1::der;

// readOcsp refuses every other responseType. ocspResponseOf writes this same OID, so a response it
// builds passes that check again.
constexpr const char *kBasicOcspResponse = "1.3.6.1.5.5.7.48.1.1";
constexpr const char *kCrlNumber = "2.5.29.20";

core::Bytes ownedBytes(core::ByteView view) {
    return {view.begin(), view.end()};
}

// A SEQUENCE (or another constructed tag) around encodings assembled at run time.
core::Bytes constructed(std::uint8_t tagByte, const std::vector<core::Bytes> &elements) {
    // No elements gives an empty but present element, such as 30 00 for a SEQUENCE; callers rely
    // on this where a position in a list must be kept.
    core::Bytes content;
    for (const auto &e : elements) content.insert(content.end(), e.begin(), e.end());
    return der::tlv(tagByte, content);
}

// OtherHash as otherHash (OtherHashAlgAndValue): the algorithm is named even for SHA-256, as the
// sha1Hash short form is only for SHA-1.
core::Bytes otherHash(core::HashAlgorithm hash, core::ByteView data) {
    return der::sequence(
        {der::sequence({der::oid(core::oid(hash))}), der::octetString(crypto::Hasher::digest(hash, data))});
}

// OtherCertID: the certificate's hash and its IssuerSerial (the issuer as a directoryName).
core::Bytes otherCertId(core::ByteView certificate, core::HashAlgorithm hash) {
    // Trailing bytes are refused because otherHash covers the whole buffer: anything after the
    // certificate would change the hash and the reference would match nothing.
    const auto tbs = asn1::readTbsCertificate(certificate, asn1::Trailing::refused);
    // The serial number is copied below exactly as encoded, so its tag is checked here before it
    // goes into the IssuerSerial.
    asn1::expectTag(tbs.serialNumber, asn1::tag::integer, "serialNumber");
    // 0xA4 is the constructed context tag [4], directoryName. It wraps the whole Name rather than
    // replacing its tag, since Name is a CHOICE; the SEQUENCE around it is GeneralNames.
    return der::sequence(
        {otherHash(hash, certificate),
         der::sequence({der::sequence({der::tlv(0xA4, tbs.issuer.encoded)}), ownedBytes(tbs.serialNumber.encoded)})});
}

// CrlOcspRef of one certificate: [0] CRLListID and [1] OcspListID, each only when there is one.
core::Bytes crlOcspRef(const ValidatedCertificate &c, core::HashAlgorithm hash) {
    // Stays empty for a certificate without CRLs or OCSP answers, such as the anchor. The result
    // is then an empty SEQUENCE that still holds the certificate's place in the list.
    std::vector<core::Bytes> fields;
    if (!c.crls.empty()) {
        std::vector<core::Bytes> ids;
        for (const auto &crl : c.crls) {
            const auto id = CompleteReferences::readCrl(crl);
            // The issuer is copied as the CRL encodes it, but the time is written afresh as a
            // UTCTime, the type CrlIdentifier gives crlIssuedTime.
            std::vector<core::Bytes> identifier{id.issuerNameDer, der::utcTime(id.issuedAt)};
            if (id.number) identifier.push_back(der::integer(*id.number));
            ids.push_back(der::sequence({otherHash(hash, crl), constructed(asn1::tag::sequence, identifier)}));
        }
        // Two SEQUENCEs nest here: the outer is CRLListID, the inner its one field, the list of
        // CrlValidatedIDs. OcspListID below has the same shape.
        fields.push_back(der::explicitContext(0, der::sequence({constructed(asn1::tag::sequence, ids)})));
    }
    if (!c.ocspResponses.empty()) {
        std::vector<core::Bytes> ids;
        for (const auto &response : c.ocspResponses) {
            const auto id = CompleteReferences::readOcsp(response);
            // The responder and the time are copied byte for byte from the answer, while the hash
            // leaves out the OCSPResponse wrapper around basicResponse.
            ids.push_back(der::sequence(
                {der::sequence({id.responderIdDer, id.producedAtDer}), otherHash(hash, id.basicResponse)}));
        }
        fields.push_back(der::explicitContext(1, der::sequence({constructed(asn1::tag::sequence, ids)})));
    }
    return constructed(asn1::tag::sequence, fields);
}

}  // namespace

CrlIdentifier CompleteReferences::readCrl(core::ByteView crl) {
    const auto list = asn1::children(asn1::decodeExact(crl), asn1::tag::sequence);
    const auto tbs = asn1::children(asn1::childAt(list, 0, "tbsCertList"), asn1::tag::sequence);
    std::size_t i = 0;
    // A version 1 CRL omits the version, which shifts the rest: with it the issuer is at index 2
    // and thisUpdate at 3, without it at 1 and 2.
    if (!tbs.empty() && tbs[0].is(asn1::tag::integer)) ++i;  // version
    ++i;                                                     // signature algorithm
    CrlIdentifier out;
    const auto issuer = asn1::childAt(tbs, i++, "CRL issuer");
    asn1::expectTag(issuer, asn1::tag::sequence, "CRL issuer");
    out.issuerNameDer = ownedBytes(issuer.encoded);
    const auto thisUpdate = asn1::readTime(asn1::childAt(tbs, i++, "thisUpdate"));
    if (!thisUpdate) throw asn1::DerError("unreadable thisUpdate");
    out.issuedAt = *thisUpdate;
    // The optional nextUpdate and revokedCertificates are passed over by tag; only [0], the
    // explicit wrapper around crlExtensions, is opened. Without a CRL number `number` stays unset
    // and the reference leaves it out.
    for (; i < tbs.size(); ++i) {
        if (!tbs[i].isContext(0)) continue;
        const auto extensions = asn1::children(asn1::childAt(asn1::children(tbs[i]), 0, "crlExtensions"));
        for (const auto &extension : extensions) {
            const auto parts = asn1::children(extension, asn1::tag::sequence);
            if (asn1::readOid(asn1::childAt(parts, 0, "extnID")) != kCrlNumber) continue;
            // An extension has two parts, or three when the critical flag is written between the
            // OID and the value, so the value is taken from the end. Its OCTET STRING holds a
            // further DER encoding, here an INTEGER.
            const auto value = asn1::readOctetString(parts.back());
            out.number = asn1::readInteger(asn1::decodeExact(value));
        }
    }
    return out;
}

OcspIdentifier CompleteReferences::readOcsp(core::ByteView ocspResponse) {
    const auto response = asn1::children(asn1::decodeExact(ocspResponse), asn1::tag::sequence);
    const auto status = asn1::childAt(response, 0, "responseStatus");
    // Only the single octet 00, successful, goes on; an error status comes without responseBytes
    // to read.
    if (status.content.size() != 1 || status.content[0] != 0) throw asn1::DerError("unsuccessful OCSP response");
    const auto tagged = asn1::childAt(response, 1, "responseBytes");
    const auto bytes = asn1::children(asn1::childAt(asn1::children(tagged), 0, "responseBytes"), asn1::tag::sequence);
    if (asn1::readOid(asn1::childAt(bytes, 0, "responseType")) != kBasicOcspResponse) {
        throw asn1::DerError("not a basic OCSP response");
    }
    OcspIdentifier out;
    // Stored in `out` before it is decoded, as the elements below refer to these bytes;
    // basicResponse must not change while they are in use.
    out.basicResponse = ownedBytes(asn1::readOctetString(asn1::childAt(bytes, 1, "response")));
    const auto basic = asn1::decodeExact(out.basicResponse);
    const auto data = asn1::children(asn1::childAt(asn1::children(basic, asn1::tag::sequence), 0, "tbsResponseData"),
                                     asn1::tag::sequence);
    // The version is [0] and left out when it is the default. It can't be mistaken for the
    // responderID, whose two forms are [1] and [2]. Without a version the responder is at index 0
    // and producedAt at 1, otherwise at 1 and 2.
    std::size_t i = !data.empty() && data[0].isContext(0) ? 1 : 0;  // version
    const auto responder = asn1::childAt(data, i++, "responderID");
    // Copied with its context tag, so a reference still tells a name from a key hash.
    out.responderIdDer = ownedBytes(responder.encoded);
    // Both forms are explicitly tagged, so the one child is the Name itself or the OCTET STRING
    // with the key hash.
    const auto chosen = asn1::childAt(asn1::children(responder), 0, "responderID");
    if (responder.isContext(1)) {
        out.responderNameDer = ownedBytes(chosen.encoded);
    } else if (responder.isContext(2)) {
        out.responderKeyHash = ownedBytes(asn1::readOctetString(chosen));
    } else {
        throw asn1::DerError("unknown responderID");
    }
    const auto producedAt = asn1::childAt(data, i, "producedAt");
    const auto when = asn1::readGeneralizedTime(producedAt);
    if (!when) throw asn1::DerError("unreadable producedAt");
    out.producedAtDer = ownedBytes(producedAt.encoded);
    out.producedAt = *when;
    return out;
}

core::Bytes CompleteReferences::certificateRefs(const ValidatedPath &path, core::HashAlgorithm hash) {
    std::vector<core::Bytes> ids;
    // Index 0 is the signer. A path of signer, intermediate and anchor gives two entries; a path
    // of one gives an empty SEQUENCE.
    for (std::size_t i = 1; i < path.size(); ++i) ids.push_back(otherCertId(path[i].certificate, hash));
    return constructed(asn1::tag::sequence, ids);
}

core::Bytes CompleteReferences::revocationRefs(const ValidatedPath &path, core::HashAlgorithm hash) {
    std::vector<core::Bytes> refs;
    // Starts at the signer, unlike certificateRefs: for a path of three this writes three entries
    // against two there, and entry i belongs to certificate reference i - 1 from i = 1 on.
    for (const auto &c : path) refs.push_back(crlOcspRef(c, hash));
    return constructed(asn1::tag::sequence, refs);
}

core::Bytes CompleteReferences::certificateValues(const ValidatedPath &path) {
    std::vector<core::Bytes> certificates;
    for (std::size_t i = 1; i < path.size(); ++i) certificates.push_back(path[i].certificate);
    return constructed(asn1::tag::sequence, certificates);
}

core::Bytes CompleteReferences::revocationValues(const ValidatedPath &path) {
    std::vector<core::Bytes> crls, basicResponses;
    for (const auto &c : path) {
        crls.insert(crls.end(), c.crls.begin(), c.crls.end());
        // Unwrapping with readOcsp yields the same bytes that crlOcspRef hashes, which is what
        // lets a value be found by its reference. An unreadable answer throws and no values are
        // returned.
        for (const auto &r : c.ocspResponses) basicResponses.push_back(readOcsp(r).basicResponse);
    }
    std::vector<core::Bytes> fields;
    // Each list is optional and left out when empty; its context tag, not its position, tells a
    // reader which one it is.
    if (!crls.empty()) fields.push_back(der::explicitContext(0, constructed(asn1::tag::sequence, crls)));
    if (!basicResponses.empty()) {
        fields.push_back(der::explicitContext(1, constructed(asn1::tag::sequence, basicResponses)));
    }
    return constructed(asn1::tag::sequence, fields);
}

core::Bytes CompleteReferences::escTimestampCovered(core::ByteView signatureValue,
                                                    const std::vector<core::ByteView> &unsignedAttributes) {
    // The attribute's content with its type and values, by type.
    const auto content = [&](const char *oid) {
        std::vector<core::Bytes> found;
        for (const auto &encoded : unsignedAttributes) {
            const auto attribute = asn1::decodeExact(encoded);
            const auto fields = asn1::children(attribute, asn1::tag::sequence);
            // `content` drops the attribute's own tag and length but keeps the type OID and the
            // SET of values, in the order the attributes stand.
            if (!fields.empty() && asn1::readOid(fields[0]) == oid) found.push_back(ownedBytes(attribute.content));
        }
        return found;
    };
    const auto certificates = content(oids::certificateRefs);
    const auto revocations = content(oids::revocationRefs);
    // With none or several of either, what is covered would be ambiguous. The empty result is the
    // signal that LongTermCms::escTimestampInput turns into an exception.
    if (certificates.size() != 1 || revocations.size() != 1) return {};
    core::Bytes out = ownedBytes(signatureValue);
    // Any number of signature timestamps is accepted, including none. The certificate references
    // then come before the revocation references, whichever stands first among the attributes;
    // another order would change the imprint.
    for (const auto &stamp : content(oids::signatureTimeStampToken)) out.insert(out.end(), stamp.begin(), stamp.end());
    out.insert(out.end(), certificates[0].begin(), certificates[0].end());
    out.insert(out.end(), revocations[0].begin(), revocations[0].end());
    return out;
}

core::Bytes CompleteReferences::ocspResponseOf(core::ByteView basicResponse) {
    const core::Bytes successful = {0x0A, 0x01, 0x00};  // OCSPResponseStatus successful(0)
    // The reverse of the unwrapping in readOcsp. basicResponse is wrapped as given, without being
    // parsed, so bad bytes show up only when the result is read.
    const auto responseBytes = der::sequence({der::oid("1.3.6.1.5.5.7.48.1.1"), der::octetString(basicResponse)});
    return der::sequence({successful, der::explicitContext(0, responseBytes)});
}

}  // namespace tavrel::cms
