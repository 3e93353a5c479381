// The implementation of what cms_parser.hpp declares; it may use core, crypto, asn1 and OpenSSL.
#include "cms/cms_parser.hpp"

#include <algorithm>
#include <set>

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "cms/cms_oids.hpp"
#include "cms/complete_references.hpp"

namespace tavrel::cms {
namespace {

using asn1::Element;

// The content of a context-tagged element re-encoded under the SET tag: for signed attributes
// these are exactly the bytes the signer hashed.
core::Bytes retagAsSet(const Element &tagged) {
    // The header is rebuilt and not patched, so the length is encoded afresh along with the new
    // tag.
    return asn1::der::tlv(asn1::tag::set, asn1::stripHeader(tagged.encoded));
}

// Decodes bytes that sit inside `parent` (after a header was stripped by hand), keeping the
// nesting count of the enclosing structure.
Element decodeInside(core::ByteView bytes, const Element &parent) {
    // The offset is local, so the caller gets the first element and whatever follows it is not
    // looked at.
    std::size_t offset = 0;
    return asn1::readElement(bytes, offset, parent.depth + 1);
}

// An unreadable identifier gives an empty string, which matches none of the known OIDs. The caller
// can go on reading the signer and leave the judgement to whoever uses the result.
std::string firstOidOrEmpty(const Element &algorithmIdentifier) {
    try {
        const auto parts = asn1::children(algorithmIdentifier, asn1::tag::sequence);
        return asn1::readOid(asn1::childAt(parts, 0, "algorithm OID"));
    } catch (const asn1::DerError &) {
        return {};
    }
}

core::Bytes copyOf(core::ByteView bytes) {
    return core::Bytes(bytes.begin(), bytes.end());
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }: the first directoryName.
void readIssuerSerial(const Element &issuerSerial, EssCertId &out) {
    const auto fields = asn1::children(issuerSerial, asn1::tag::sequence);
    for (const auto &name : asn1::children(asn1::childAt(fields, 0, "issuer names"), asn1::tag::sequence)) {
        // The context tag 4 marks a directoryName; other kinds of name are passed over. If there
        // is none, the issuer name stays unset and the serial number is still read.
        if (!name.isContext(4)) continue;
        // The tag is wrapped around the name, so its first child is the name itself, in the same
        // form as the issuerNameDer that parseSignerInfo stores.
        out.issuerName = copyOf(asn1::childAt(asn1::children(name), 0, "issuer name").encoded);
        break;
    }
    out.serialNumber = asn1::readInteger(asn1::childAt(fields, 1, "issuer serial number"));
}

// SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2), policies OPTIONAL }
std::vector<EssCertId> readSigningCertificate(const Element &value, bool v2) {
    std::vector<EssCertId> out;
    const auto fields = asn1::children(value, asn1::tag::sequence);
    for (const auto &certId : asn1::children(asn1::childAt(fields, 0, "certs"), asn1::tag::sequence)) {
        const auto parts = asn1::children(certId, asn1::tag::sequence);
        EssCertId id;
        std::size_t next = 0;
        // This is the hash that applies when the entry names none: the older attribute is fixed to
        // SHA-1, and the newer one defaults to SHA-256.
        id.hashOid = v2 ? oids::sha256 : oids::sha1;
        // In the newer form a SEQUENCE in first place is the hash algorithm; an OCTET STRING there
        // means it was left out. With the algorithm the hash sits at index 1 and the issuer with
        // serial at 2, without it at 0 and 1.
        if (v2 && !parts.empty() && parts[0].is(asn1::tag::sequence)) {
            id.hashOid = firstOidOrEmpty(parts[0]);
            next = 1;
        }
        id.hash = copyOf(asn1::readOctetString(asn1::childAt(parts, next, "certificate hash")));
        // The issuer and serial are optional, so an entry may consist of the hash alone.
        if (parts.size() > next + 1) readIssuerSerial(parts[next + 1], id);
        out.push_back(std::move(id));
    }
    return out;
}

// Fills the signer from the attributes that the signature covers. A read error is not caught here:
// it makes the whole signer unreadable, whereas parseSignerInfo tolerates broken unsigned
// attributes.
void readSignedAttributes(const Element &set, ParsedSignerInfo &out) {
    std::set<std::string> seen;
    for (const auto &attribute : asn1::children(set)) {
        if (!attribute.is(asn1::tag::sequence)) continue;
        const auto fields = asn1::children(attribute);
        if (fields.size() < 2) continue;
        const auto oid = asn1::readOid(fields[0]);
        const bool known = oid == oids::messageDigest || oid == oids::signingTime || oid == oids::contentType ||
                           oid == oids::algorithmProtection || oid == oids::signingCertificate ||
                           oid == oids::signingCertificateV2;
        // Skipping comes before the values are read, so an unknown attribute of unusual shape does
        // not spoil the signer. Such attributes are not counted as duplicates either.
        if (!known) continue;
        const auto values = asn1::children(fields[1], asn1::tag::set);
        // Each of these attributes must occur once with exactly one value; a second copy could
        // say something else than the one a reader looks at.
        if (!seen.insert(oid).second || values.size() != 1) {
            // A value taken from the first copy stays in place. With two messageDigest attributes
            // of one value each, the first is stored and the second adds this entry, so a caller
            // has to look at this list as well as at the value.
            out.malformedAttributes.push_back(oid);
            continue;
        }
        const auto &value = values[0];
        if (oid == oids::messageDigest) {
            out.messageDigest = copyOf(asn1::readOctetString(value));
        } else if (oid == oids::signingTime) {
            out.signingTime = asn1::readTime(value);
        } else if (oid == oids::contentType) {
            out.contentType = asn1::readOid(value);
        } else if (oid == oids::algorithmProtection) {
            const auto parts = asn1::children(value, asn1::tag::sequence);
            out.hasAlgorithmProtection = true;
            out.protectedDigestAlgorithmDer = copyOf(asn1::childAt(parts, 0, "protected digest algorithm").encoded);
            for (std::size_t i = 1; i < parts.size(); ++i) {
                // The signature algorithm sits under the context tag 1, which replaces its
                // SEQUENCE tag. Putting that tag back gives bytes that can be compared directly
                // with signatureAlgorithmDer.
                if (parts[i].isContext(1)) {
                    out.protectedSignatureAlgorithmDer =
                        asn1::der::tlv(asn1::tag::sequence, asn1::stripHeader(parts[i].encoded));
                }
            }
        } else {
            const bool v2 = oid == oids::signingCertificateV2;
            (v2 ? out.signingCertificateV2 : out.signingCertificate) = readSigningCertificate(value, v2);
        }
    }
}

// The unsigned attributes of CAdES-C, -X and -X-L; any other type is left alone.
void readExtendedAttribute(const std::string &oid, const Element &value, ParsedSignerInfo &out) {
    // Gets just the first value of an attribute. The references and the token are kept as raw
    // encodings, while the certificate and revocation values are split into their items.
    if (oid == oids::certificateRefs) {
        out.completeCertificateRefs = copyOf(value.encoded);
    } else if (oid == oids::revocationRefs) {
        out.completeRevocationRefs = copyOf(value.encoded);
    } else if (oid == oids::escTimeStamp) {
        out.escTimestampToken = copyOf(value.encoded);
    } else if (oid == oids::certValues) {
        // Created before the loop so that an attribute with an empty list differs from no
        // attribute at all. A repeated attribute starts the list afresh.
        out.certificateValues.emplace();
        for (const auto &c : asn1::children(value, asn1::tag::sequence))
            out.certificateValues->push_back(copyOf(c.encoded));
    } else if (oid == oids::revocationValues) {
        for (const auto &field : asn1::children(value, asn1::tag::sequence)) {
            // Tag 0 holds CRLs and tag 1 OCSP answers; any other field is skipped. Each tag wraps
            // a list, so the items are one level further down, in the first child.
            if (!field.isContext(0) && !field.isContext(1)) continue;
            auto &to = field.isContext(0) ? out.crlValues : out.ocspValues;
            const auto list = asn1::childAt(asn1::children(field), 0, "revocation values");
            for (const auto &item : asn1::children(list, asn1::tag::sequence)) to.push_back(copyOf(item.encoded));
        }
    }
}

// Declared ahead because the functions call each other: reading a signer can lead to reading a
// token, which is itself such a structure. The flag marks that inner reading and stops it from
// going on to further archive timestamps.
ParsedCms parseContentInfo(core::ByteView der, bool nested);

// The ats-hash-index-v3 an archive token carries: exactly one such attribute with one value on the
// token's signer, or none. The token's own archive timestamps are not read, so a token nested in
// a token cannot make the reading recurse.
std::optional<core::Bytes> hashIndexOf(core::ByteView token) {
    try {
        // Any failure to read the token arrives as a FormatError and ends as "no index", so a
        // damaged token does not disturb the signer that carries it.
        const auto parsed = parseContentInfo(token, true);
        if (parsed.signerInfos.size() != 1) return std::nullopt;
        std::optional<core::Bytes> found;
        for (const auto &attribute : parsed.signerInfos[0].unsignedAttributes) {
            if (attribute.oid != oids::atsHashIndexV3) continue;
            // A second index, or one with several values, gives none at all, because it would be
            // unclear which one counts.
            if (found || attribute.valuesDer.size() != 1) return std::nullopt;
            found = attribute.valuesDer[0];
        }
        return found;
    } catch (const core::FormatError &) {
        return std::nullopt;
    }
}

// Reads the fields by position: version, signer identifier, digest algorithm, optional signed
// attributes, signature algorithm, signature and optional unsigned attributes. Errors up to the
// signature leave this function and make the signer unreadable; those in the unsigned attributes
// are absorbed.
ParsedSignerInfo parseSignerInfo(const Element &signerInfo, bool nested) {
    ParsedSignerInfo out;
    const auto parts = asn1::children(signerInfo);
    const auto sid = asn1::childAt(parts, 1, "signer identifier");
    // The signer is named in one of two ways. Under tag 0 the content is the key identifier
    // itself; otherwise it is a SEQUENCE of issuer and serial number. Just the fields of the form
    // found are filled.
    if (sid.isContext(0)) {
        out.subjectKeyIdentifier = copyOf(sid.content);
    } else {
        const auto issuerAndSerial = asn1::children(sid, asn1::tag::sequence);
        const auto issuer = asn1::childAt(issuerAndSerial, 0, "issuer");
        asn1::expectTag(issuer, asn1::tag::sequence, "issuer");
        out.issuerNameDer = copyOf(issuer.encoded);
        out.serialNumber = asn1::readInteger(asn1::childAt(issuerAndSerial, 1, "serial number"));
    }
    const auto digestAlgorithm = asn1::childAt(parts, 2, "digest algorithm");
    out.digestAlgorithmOid = firstOidOrEmpty(digestAlgorithm);
    out.digestAlgorithmDer = copyOf(digestAlgorithm.encoded);

    // Index of the signature algorithm: 3 when the signer has no signed attributes, 4 when they
    // come first. The steps below count from it, so it has to be settled before them.
    std::size_t next = 3;
    const auto third = asn1::childAt(parts, 3, "signature algorithm");
    if (third.isContext(0)) {
        out.signedAttributesDer = retagAsSet(third);
        // Decodes the retagged copy and not the original, so the attributes are read from the very
        // bytes that are hashed.
        readSignedAttributes(decodeInside(out.signedAttributesDer, third), out);
        next = 4;
    }
    const auto signatureAlgorithm = asn1::childAt(parts, next, "signature algorithm");
    out.signatureAlgorithmOid = firstOidOrEmpty(signatureAlgorithm);
    out.signatureAlgorithmDer = copyOf(signatureAlgorithm.encoded);
    const auto signature = asn1::readOctetString(asn1::childAt(parts, next + 1, "signature"));
    out.signature.assign(signature.begin(), signature.end());

    // Joins the encodings from the version through the signature, leaving out the unsigned
    // attributes. That is six fields with signed attributes and five without, and the reads above
    // have shown that they exist. The attributes keep their original [0] tag here, unlike in
    // signedAttributesDer.
    for (std::size_t i = 0; i < next + 2; ++i) {
        out.signedFieldsDer.insert(out.signedFieldsDer.end(), parts[i].encoded.begin(), parts[i].encoded.end());
    }

    for (std::size_t i = next + 2; i < parts.size(); ++i) {
        if (!parts[i].isContext(1)) continue;
        try {
            // Kept in a local variable for the rest of the block, because the views collected
            // below point into these bytes and are used after the loop.
            const auto encoded = retagAsSet(parts[i]);
            std::vector<core::ByteView> attributes;
            for (const auto &attribute : asn1::children(decodeInside(encoded, parts[i]))) {
                if (!attribute.is(asn1::tag::sequence)) continue;
                // Collected before the checks below, so an attribute with too few fields is still
                // among those handed to escTimestampCovered.
                attributes.push_back(attribute.encoded);
                const auto fields = asn1::children(attribute);
                if (fields.size() < 2) continue;
                UnsignedAttribute read;
                read.oid = asn1::readOid(fields[0]);
                // The type is kept in its encoded form beside the text, so it can be used byte for
                // byte without encoding it again.
                read.typeDer = copyOf(fields[0].encoded);
                std::vector<Element> values;
                try {
                    values = asn1::children(fields[1], asn1::tag::set);
                } catch (const asn1::DerError &) {
                    continue;  // a broken attribute costs only itself
                }
                for (const auto &value : values) read.valuesDer.push_back(copyOf(value.encoded));
                // A countersignature has the structure of a signer, so the same function reads it,
                // with the flag that leaves its archive timestamps unread. One that fails still
                // gets an entry, holding just the error, so it does not vanish from the list.
                if (read.oid == oids::counterSignature) {
                    for (const auto &value : values) {
                        try {
                            out.counterSignatures.push_back(parseSignerInfo(value, true));
                        } catch (const std::exception &e) {
                            out.counterSignatures.emplace_back().parseError = e.what();
                        }
                    }
                } else if (read.oid == oids::signatureTimeStampToken && !values.empty() && !out.timestampToken) {
                    // The first token found is the one kept here; later ones are found in
                    // unsignedAttributes alone.
                    out.timestampToken = copyOf(values[0].encoded);
                } else if (read.oid == oids::archiveTimestampV3 && !nested) {
                    for (const auto &value : values) {
                        // The attribute itself is added to the list further down, so the current
                        // size is the index it is about to get. With two attributes stored so far,
                        // the timestamp records 2. Moving that addition ahead of this step would
                        // shift the number by one.
                        out.archiveTimestamps.push_back(
                            {copyOf(value.encoded), hashIndexOf(value.encoded), out.unsignedAttributes.size()});
                    }
                } else if (!values.empty()) {
                    // A broken attribute of the extended forms costs only itself, not the ones after it.
                    try {
                        readExtendedAttribute(read.oid, values[0], out);
                    } catch (const asn1::DerError &) {
                    }
                }
                out.unsignedAttributes.push_back(std::move(read));
            }
            // This waits until the loop is done because the token may come before attributes it
            // covers, and the calculation is given the whole collection.
            if (out.escTimestampToken) {
                try {
                    out.escTimestampCovered = CompleteReferences::escTimestampCovered(out.signature, attributes);
                } catch (const asn1::DerError &) {
                    // An attribute that cannot be read: the token covers nothing that can be shown.
                }
            }
        } catch (const asn1::DerError &) {
            // Unsigned attributes are not covered by the signature; a broken one is ignored.
        }
    }
    return out;
}

ParsedCms parseContentInfo(core::ByteView der, bool nested) {
    try {
        const auto contentInfo = asn1::children(asn1::decodeFirst(der), asn1::tag::sequence);
        const auto contentType = asn1::readOid(asn1::childAt(contentInfo, 0, "content type"));
        if (contentType != oids::signedData)
            throw core::FormatError("Not a CMS SignedData. ContentType=" + contentType);

        // The wrapper's tag is explicit: once its header is removed, the complete SignedData with
        // its own SEQUENCE tag remains.
        const auto wrapper = asn1::childAt(contentInfo, 1, "content");
        const auto signedData =
            asn1::children(decodeInside(asn1::stripHeader(wrapper.encoded), wrapper), asn1::tag::sequence);

        ParsedCms out;
        // The version and the list of digest algorithms, at indexes 0 and 1, are passed over; each
        // signer names its own digest algorithm.
        const auto encapsulated =
            asn1::children(asn1::childAt(signedData, 2, "encapsulated content"), asn1::tag::sequence);
        out.encapsulatedContentType = asn1::readOid(asn1::childAt(encapsulated, 0, "encapsulated content type"));
        out.encapsulatedContentTypeDer = copyOf(encapsulated[0].encoded);
        // A detached signature has no such field, and the content then stays unset.
        if (encapsulated.size() > 1 && encapsulated[1].isContext(0)) {
            const auto octets = asn1::childAt(asn1::children(encapsulated[1]), 0, "encapsulated content");
            out.encapsulatedContent = asn1::readOctetStringValue(octets);
        }
        bool sawSignerInfos = false;
        // Optional fields are recognised by their context tags, since their positions shift when
        // one is absent. The first element without such a tag is taken as the set of signers and
        // ends the loop.
        for (std::size_t i = 3; i < signedData.size() && !sawSignerInfos; ++i) {
            const auto &e = signedData[i];
            if (e.isContext(0)) {
                const auto content = asn1::stripHeader(e.encoded);
                std::size_t offset = 0;
                while (offset < content.size()) {
                    // Reads one element after another until the content is used up; the offset is
                    // moved on by each call. The entries are copied whole without looking at their
                    // kind.
                    const auto certificate = asn1::readElement(content, offset, e.depth + 1);
                    out.certificates.emplace_back(certificate.encoded.begin(), certificate.encoded.end());
                }
            } else if (e.isContext(1)) {
                // Revocation values a long-term signature carries: CRLs as they are, OCSP answers
                // under the other revocation information format id-ri-ocsp-response.
                for (const auto &item : asn1::children(e)) {
                    // Each item is recorded here in its original sequence, including those of a
                    // kind that is sorted neither into the CRLs nor into the OCSP answers.
                    out.revocationChoices.push_back(copyOf(item.encoded));
                    if (item.is(asn1::tag::sequence)) {
                        out.crls.push_back(copyOf(item.encoded));
                    } else if (item.isContext(1)) {
                        const auto other = asn1::children(item);
                        if (other.size() == 2 && asn1::readOid(other[0]) == oids::ocspResponse) {
                            out.ocspResponses.push_back(copyOf(other[1].encoded));
                        }
                    }
                }
            } else if (e.isContextSpecific()) {
                continue;
            } else {
                for (const auto &signerInfo : asn1::children(e, asn1::tag::set)) {
                    if (!signerInfo.is(asn1::tag::sequence)) continue;
                    // A signer that cannot be read is reported as such; the others are still examined.
                    try {
                        out.signerInfos.push_back(parseSignerInfo(signerInfo, nested));
                    } catch (const asn1::DerError &unreadableSigner) {
                        // The entry holds nothing but the error, so a caller must look at
                        // parseError before using other fields. It keeps the signer's place, so
                        // one bad signer among three still gives three entries.
                        ParsedSignerInfo unreadable;
                        unreadable.parseError = unreadableSigner.what();
                        out.signerInfos.push_back(std::move(unreadable));
                    }
                }
                sawSignerInfos = true;
            }
        }
        // A missing set is an error, while a set that is present but empty gives a result without
        // signers.
        if (!sawSignerInfos) throw asn1::DerError("missing signerInfos");
        return out;
    } catch (const core::FormatError &) {
        throw;
    } catch (const std::exception &e) {
        // Other standard exceptions are turned into a FormatError, so callers have one type to
        // catch. One that is a FormatError already passes through unchanged, which keeps its
        // message free of a second prefix.
        throw core::FormatError(std::string("Failed to parse CMS: ") + e.what());
    }
}

}  // namespace

ParsedCms CmsParser::parse(core::ByteView der) {
    try {
        // The bytes are first read as they came; the rewriting below is tried just when that
        // fails, so input that reads well is not altered.
        return parseContentInfo(der, false);
    } catch (const core::FormatError &strict) {
        // Producers that stream write BER: read again with every indefinite length made definite,
        // if that changes anything (what a signer hashes, the signed attributes, is DER already
        // and stays as it was).
        core::Bytes definite;
        try {
            definite = asn1::firstElementAsDer(der);
        } catch (const asn1::DerError &) {
            // The first error is thrown here, since it describes the input as it was given and not
            // the attempt to convert it.
            throw strict;
        }
        // If the conversion changed nothing, a second reading would fail in the same way. The
        // comparison takes both ends, so a difference in length also counts as a change.
        if (std::equal(definite.begin(), definite.end(), der.begin(), der.end())) throw strict;
        // If this reading fails too, its own error reaches the caller in place of the first one.
        return parseContentInfo(definite, false);
    }
}

}  // namespace tavrel::cms
