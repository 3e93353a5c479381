/*
 * Takes a SignedData apart into copied encodings, adds certificates, revocation data or an
 * unsigned attribute, and writes it again with the signed fields byte for byte as they were read.
 * The public methods start from SignedDataParts::read; those that change a signer rebuild its
 * SignerInfo through SignerInfoParts and put it back at the same index. An archive timestamp takes
 * two steps: archiveTimestampInput gives the digest to have stamped and the hash index, then
 * addArchiveTimestamp joins that same index to the token received. Nothing is kept between calls,
 * so the caller carries the index across.
 */
#include "cms/long_term_cms.hpp"

#include <algorithm>
#include <optional>

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "cms/cms_oids.hpp"
#include "cms/complete_references.hpp"
#include "crypto/digest.hpp"

namespace tavrel::cms {
namespace {

namespace der = asn1::der;

core::Bytes bytesOf(core::ByteView view) {
    return {view.begin(), view.end()};
}

core::Bytes joined(const std::vector<core::Bytes> &parts) {
    core::Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A constructed element with the given tag around the concatenated encodings.
core::Bytes wrap(std::uint8_t tagByte, const std::vector<core::Bytes> &elements) {
    return der::tlv(tagByte, joined(elements));
}

// A SignedData taken apart: the fields in order, the optional certificates and crls as lists.
struct SignedDataParts {
    core::Bytes contentType;  // the ContentInfo's OID
    std::int64_t version = 1;
    core::Bytes digestAlgorithms;
    core::Bytes encapContentInfo;
    std::vector<core::Bytes> certificates;
    // Holds CRLs and, already wrapped in their [1] tag, other revocation formats such as OCSP
    // answers, since both share one field of the SignedData.
    std::vector<core::Bytes> crls;
    std::vector<core::Bytes> signerInfos;

    static SignedDataParts read(core::ByteView contentInfo) {
        const auto outer = asn1::decodeExact(contentInfo);
        const auto top = asn1::children(outer, asn1::tag::sequence);
        if (top.size() != 2 || asn1::readOid(top[0]) != oids::signedData || !top[1].isContext(0)) {
            throw asn1::DerError("not a SignedData");
        }
        const auto fields = asn1::children(asn1::childAt(asn1::children(top[1]), 0, "SignedData"), asn1::tag::sequence);
        SignedDataParts parts;
        parts.contentType = bytesOf(top[0].encoded);
        std::size_t i = 0;
        const auto version = asn1::readInteger(asn1::childAt(fields, i++, "version")).content();
        // A one-octet version is kept, so content 03 gives 3; any other length is taken as 1.
        parts.version = version.size() == 1 ? version[0] : 1;
        parts.digestAlgorithms = bytesOf(asn1::childAt(fields, i++, "digestAlgorithms").encoded);
        parts.encapContentInfo = bytesOf(asn1::childAt(fields, i++, "encapContentInfo").encoded);
        // Both fields are optional, so the loop runs zero, one or two times for a well-formed
        // SignedData and leaves `i` at signerInfos. The tags are implicit: the children are the
        // certificates or CRLs themselves, with no SET between.
        for (; i < fields.size() && fields[i].isContextSpecific(); ++i) {
            auto &list = fields[i].tagNumber == 0 ? parts.certificates : parts.crls;
            for (const auto &item : asn1::children(fields[i])) list.push_back(bytesOf(item.encoded));
        }
        for (const auto &signer : asn1::children(asn1::childAt(fields, i, "signerInfos"), asn1::tag::set)) {
            parts.signerInfos.push_back(bytesOf(signer.encoded));
        }
        return parts;
    }

    // Only the version and the outer wrappers are encoded anew; the other fields go out as the
    // bytes held here.
    core::Bytes write() const {
        std::vector<core::Bytes> fields{der::integer(version), digestAlgorithms, encapContentInfo};
        // 0xA0 and 0xA1 stand in place of the SET tag. An empty list leaves its optional field out
        // altogether.
        if (!certificates.empty()) fields.push_back(wrap(0xA0, sorted(certificates)));
        if (!crls.empty()) fields.push_back(wrap(0xA1, sorted(crls)));
        // Not sorted, unlike the two lists above: the order read is kept, so a signer's index
        // still names the same SignerInfo after writing.
        fields.push_back(wrap(asn1::tag::set, signerInfos));
        return der::sequence({contentType, der::explicitContext(0, wrap(asn1::tag::sequence, fields))});
    }

    // SET OF in DER order.
    static std::vector<core::Bytes> sorted(std::vector<core::Bytes> items) {
        // Comparing whole encodings byte by byte gives the DER order. A CRL, which begins with 30,
        // therefore comes before an OCSP entry, which begins with A1.
        std::sort(items.begin(), items.end());
        return items;
    }
};

// A SignerInfo's fields, the unsigned attributes apart.
struct SignerInfoParts {
    std::vector<core::Bytes> signedFields;  // version … signature, as encoded
    std::vector<asn1::Element> unsignedAttributes;
    // The elements in unsignedAttributes point into this buffer. Moving the struct keeps them
    // valid, but a copy's elements would still point into the original's buffer.
    core::Bytes unsignedHolder;  // keeps the attributes' bytes alive

    static SignerInfoParts read(core::ByteView encoded) {
        SignerInfoParts parts;
        const auto fields = asn1::children(asn1::decodeExact(encoded), asn1::tag::sequence);
        for (const auto &f : fields) {
            // [1] is unsignedAttrs. The signed attributes are [0] and stay among signedFields in
            // their place.
            if (f.isContext(1)) {
                parts.unsignedHolder = bytesOf(f.encoded);
            } else {
                parts.signedFields.push_back(bytesOf(f.encoded));
            }
        }
        // Six means version, signer identifier, digest algorithm, signed attributes, signature
        // algorithm and signature. A SignerInfo without signed attributes has five and is refused.
        // The check also ensures that the last field is the signature, as escTimestampInput needs.
        if (parts.signedFields.size() != 6) throw asn1::DerError("SignerInfo has an unexpected shape");
        if (!parts.unsignedHolder.empty()) {
            parts.unsignedAttributes = asn1::children(asn1::decodeExact(parts.unsignedHolder));
        }
        return parts;
    }

    // Returns a new SignerInfo and leaves the parts unchanged. The new attribute goes last, and
    // the [1] field is created when the signer had none.
    core::Bytes withAttribute(const core::Bytes &attribute) const {
        std::vector<core::Bytes> attributes;
        for (const auto &a : unsignedAttributes) attributes.push_back(bytesOf(a.encoded));
        attributes.push_back(attribute);
        std::vector<core::Bytes> fields = signedFields;
        fields.push_back(wrap(0xA1, attributes));
        return wrap(asn1::tag::sequence, fields);
    }
};

core::Bytes attribute(const char *oid, core::ByteView value) {
    return der::sequence({der::oid(oid), der::set({value})});
}

}  // namespace

core::Bytes LongTermCms::addValidationValues(core::ByteView contentInfo, const ValidationValues &values) {
    auto parts = SignedDataParts::read(contentInfo);
    const auto add = [](std::vector<core::Bytes> &to, core::Bytes item) {
        // Compares whole encodings, also with what the SignedData already held, so adding the same
        // values again puts in no second copy.
        if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(std::move(item));
    };
    for (const auto &c : values.certificates) add(parts.certificates, c);
    for (const auto &c : values.crls) add(parts.crls, c);
    for (const auto &o : values.ocspResponses) {
        // An OtherRevocationInfoFormat: the [1] tag replaces that of the SEQUENCE holding the
        // format's OID and the OCSPResponse. It is wrapped before the comparison because the
        // entries already in the list are in this form.
        add(parts.crls, der::implicitContext(1, der::sequence({der::oid(oids::ocspResponse), o})));
    }
    // Other revocation information formats need version 5.
    if (!values.ocspResponses.empty()) parts.version = 5;
    return parts.write();
}

ArchiveTimestampInput LongTermCms::archiveTimestampInput(core::ByteView contentInfo, core::ByteView contentDigest,
                                                         core::HashAlgorithm hash, std::size_t signer) {
    const auto parts = SignedDataParts::read(contentInfo);
    if (signer >= parts.signerInfos.size()) throw asn1::DerError("no such signer");
    const auto info = SignerInfoParts::read(parts.signerInfos[signer]);

    const auto hashes = [&](const std::vector<core::Bytes> &items) {
        std::vector<core::Bytes> out;
        // Each hash covers an item's full encoding, tag and length included. An empty list still
        // gives an empty SEQUENCE, so the index keeps its three lists in their places.
        for (const auto &item : items) out.push_back(der::octetString(crypto::Hasher::digest(hash, item)));
        return wrap(asn1::tag::sequence, out);
    };
    // Each value of each unsigned attribute, after its attribute's type (EN 319 122-1 names values,
    // not whole attributes, so that a value added to an attribute later leaves the index true).
    std::vector<core::Bytes> attributeHashes;
    for (const auto &a : info.unsignedAttributes) {
        const auto type = asn1::children(a, asn1::tag::sequence);
        const auto typeDer = bytesOf(asn1::childAt(type, 0, "attrType").encoded);
        // One hash per value, not per attribute: an attribute with two values gives two entries,
        // each over the type's encoding followed by that value's.
        for (const auto &value : asn1::children(asn1::childAt(type, 1, "attrValues"), asn1::tag::set)) {
            core::Bytes typeAndValue = typeDer;
            typeAndValue.insert(typeAndValue.end(), value.encoded.begin(), value.encoded.end());
            attributeHashes.push_back(der::octetString(crypto::Hasher::digest(hash, typeAndValue)));
        }
    }
    std::vector<core::Bytes> index;
    // The algorithm is left out when it is the default, SHA-256, as DER requires.
    if (hash != core::HashAlgorithm::sha256) index.push_back(der::sequence({der::oid(core::oid(hash))}));
    // Sorted the way write() sorts them, so the index follows the order of the written fields even
    // if the input had another. The attribute hashes keep the order in which the attributes stand.
    index.push_back(hashes(SignedDataParts::sorted(parts.certificates)));
    index.push_back(hashes(SignedDataParts::sorted(parts.crls)));
    index.push_back(wrap(asn1::tag::sequence, attributeHashes));
    ArchiveTimestampInput input;
    input.hashIndex = wrap(asn1::tag::sequence, index);

    const auto encap = asn1::children(asn1::decodeExact(parts.encapContentInfo), asn1::tag::sequence);
    crypto::Hasher imprint(hash);
    // The imprint is order-sensitive: the content type, the content's digest rather than the
    // content, the six signed fields without the SignerInfo's own header, then the index.
    // CmsVerifier::archiveImprint describes the same sequence for checking.
    imprint.update(asn1::childAt(encap, 0, "eContentType").encoded);
    imprint.update(contentDigest);
    for (const auto &field : info.signedFields) imprint.update(field);
    // Hashing the index as well ties it to the timestamp, though it is stored among the token's
    // unsigned attributes; it must be complete before this point.
    imprint.update(input.hashIndex);
    input.digest = imprint.finish();
    return input;
}

core::Bytes LongTermCms::addArchiveTimestamp(core::ByteView contentInfo, core::ByteView token, core::ByteView hashIndex,
                                             std::size_t signer) {
    // The index goes into the token's own signer as an unsigned attribute, outside what the
    // timestamp authority signed.
    auto stamp = SignedDataParts::read(token);
    // The index is added to signer 0, so the token must have exactly that one.
    if (stamp.signerInfos.size() != 1) throw asn1::DerError("a timestamp token has one signer");
    stamp.signerInfos[0] =
        SignerInfoParts::read(stamp.signerInfos[0]).withAttribute(attribute(oids::atsHashIndexV3, hashIndex));

    // The token is written out with its index before it is embedded, because the attribute value
    // is a finished encoding.
    return addUnsignedAttribute(contentInfo, oids::archiveTimestampV3, stamp.write(), signer);
}

core::Bytes LongTermCms::addUnsignedAttribute(core::ByteView contentInfo, const char *oid, core::ByteView value,
                                              std::size_t signer) {
    auto parts = SignedDataParts::read(contentInfo);
    if (signer >= parts.signerInfos.size()) throw asn1::DerError("no such signer");
    // Only this signer's encoding is replaced; the other signers are written back as read.
    parts.signerInfos[signer] = SignerInfoParts::read(parts.signerInfos[signer]).withAttribute(attribute(oid, value));
    return parts.write();
}

core::Bytes LongTermCms::escTimestampInput(core::ByteView contentInfo, std::size_t signer) {
    const auto parts = SignedDataParts::read(contentInfo);
    if (signer >= parts.signerInfos.size()) throw asn1::DerError("no such signer");
    const auto info = SignerInfoParts::read(parts.signerInfos[signer]);
    std::vector<core::ByteView> attributes;
    // These views point into `info`, which has to outlive the call to escTimestampCovered.
    for (const auto &a : info.unsignedAttributes) attributes.push_back(a.encoded);
    // The last signed field is the signature's OCTET STRING; decoding it gives the bare octets,
    // without tag and length, which the timestamp covers.
    const auto signature = asn1::decodeExact(info.signedFields.back());
    auto covered = CompleteReferences::escTimestampCovered(signature.content, attributes);
    if (covered.empty()) throw asn1::DerError("the signer has no complete references");
    return covered;
}

}  // namespace tavrel::cms
