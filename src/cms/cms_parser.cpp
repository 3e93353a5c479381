#include "cms/cms_parser.hpp"

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "cms/cms_oids.hpp"

namespace tavrel::cms {
namespace {

using asn1::Element;

// The content of a context-tagged element re-encoded under the SET tag: for signed attributes
// these are exactly the bytes the signer hashed.
core::Bytes retagAsSet(const Element &tagged) {
    return asn1::der::tlv(asn1::tag::set, asn1::stripHeader(tagged.encoded));
}

// Decodes bytes that sit inside `parent` (after a header was stripped by hand), keeping the
// nesting count of the enclosing structure.
Element decodeInside(core::ByteView bytes, const Element &parent) {
    std::size_t offset = 0;
    return asn1::readElement(bytes, offset, parent.depth + 1);
}

std::string firstOidOrEmpty(const Element &algorithmIdentifier) {
    try {
        const auto parts = asn1::children(algorithmIdentifier, asn1::tag::sequence);
        return asn1::readOid(asn1::childAt(parts, 0, "algorithm OID"));
    } catch (const asn1::DerError &) {
        return {};
    }
}

ParsedSignerInfo parseSignerInfo(const Element &signerInfo) {
    ParsedSignerInfo out;
    const auto parts = asn1::children(signerInfo);
    // Only IssuerAndSerialNumber identifies a signer here; a subjectKeyIdentifier [0] fails.
    const auto sid = asn1::children(asn1::childAt(parts, 1, "signer identifier"), asn1::tag::sequence);
    out.serialNumber = asn1::readInteger(asn1::childAt(sid, 1, "serial number"));
    out.digestAlgorithmOid = firstOidOrEmpty(asn1::childAt(parts, 2, "digest algorithm"));

    std::size_t next = 3;
    const auto third = asn1::childAt(parts, 3, "signature algorithm");
    if (third.isContext(0)) {
        out.signedAttributesDer = retagAsSet(third);
        const auto set = decodeInside(out.signedAttributesDer, third);
        for (const auto &attribute : asn1::children(set)) {
            if (!attribute.is(asn1::tag::sequence)) continue;
            const auto fields = asn1::children(attribute);
            if (fields.size() < 2) continue;
            const auto oid = asn1::readOid(fields[0]);
            if (oid != oids::messageDigest && oid != oids::signingTime) continue;
            const auto values = asn1::children(fields[1]);
            if (values.empty()) continue;
            if (oid == oids::messageDigest && values[0].is(asn1::tag::octetString)) {
                out.messageDigest = core::Bytes(values[0].content.begin(), values[0].content.end());
            } else if (oid == oids::signingTime) {
                out.signingTime = asn1::readTime(values[0]);
            }
        }
        next = 4;
    }
    out.signatureAlgorithmOid = firstOidOrEmpty(asn1::childAt(parts, next, "signature algorithm"));
    const auto signature = asn1::readOctetString(asn1::childAt(parts, next + 1, "signature"));
    out.signature.assign(signature.begin(), signature.end());

    for (std::size_t i = next + 2; i < parts.size(); ++i) {
        if (!parts[i].isContext(1)) continue;
        try {
            const auto encoded = retagAsSet(parts[i]);
            for (const auto &attribute : asn1::children(decodeInside(encoded, parts[i]))) {
                if (!attribute.is(asn1::tag::sequence)) continue;
                const auto fields = asn1::children(attribute);
                if (fields.size() < 2 || asn1::readOid(fields[0]) != oids::signatureTimeStampToken) continue;
                const auto values = asn1::children(fields[1]);
                if (!values.empty())
                    out.timestampToken = core::Bytes(values[0].encoded.begin(), values[0].encoded.end());
            }
        } catch (const asn1::DerError &) {
            // Unsigned attributes are not covered by the signature; a broken one is ignored.
        }
    }
    return out;
}

}  // namespace

ParsedCms CmsParser::parse(core::ByteView der) {
    try {
        const auto contentInfo = asn1::children(asn1::decodeFirst(der), asn1::tag::sequence);
        const auto contentType = asn1::readOid(asn1::childAt(contentInfo, 0, "content type"));
        if (contentType != oids::signedData)
            throw CmsParseException("Not a CMS SignedData. ContentType=" + contentType);

        const auto wrapper = asn1::childAt(contentInfo, 1, "content");
        const auto signedData =
            asn1::children(decodeInside(asn1::stripHeader(wrapper.encoded), wrapper), asn1::tag::sequence);

        ParsedCms out;
        bool sawSignerInfos = false;
        for (std::size_t i = 3; i < signedData.size() && !sawSignerInfos; ++i) {
            const auto &e = signedData[i];
            if (e.isContext(0)) {
                const auto content = asn1::stripHeader(e.encoded);
                std::size_t offset = 0;
                while (offset < content.size()) {
                    const auto certificate = asn1::readElement(content, offset, e.depth + 1);
                    out.certificates.emplace_back(certificate.encoded.begin(), certificate.encoded.end());
                }
            } else if (e.isContextSpecific()) {
                continue;  // crls [1]
            } else {
                for (const auto &signerInfo : asn1::children(e, asn1::tag::set)) {
                    if (signerInfo.is(asn1::tag::sequence)) out.signerInfos.push_back(parseSignerInfo(signerInfo));
                }
                sawSignerInfos = true;
            }
        }
        if (!sawSignerInfos) throw asn1::DerError("missing signerInfos");
        return out;
    } catch (const CmsParseException &) {
        throw;
    } catch (const std::exception &e) {
        throw CmsParseException(std::string("Failed to parse CMS: ") + e.what());
    }
}

}  // namespace tavrel::cms
