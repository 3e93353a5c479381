// The implementation of what x509_parser.hpp declares; it may use core, crypto, asn1 and OpenSSL.
#include "x509/x509_parser.hpp"

#include <memory>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "asn1/tbs_certificate.hpp"
#include "core/text.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::x509 {
namespace {

using asn1::Element;

constexpr const char *kOidRsa = "1.2.840.113549.1.1.1";
constexpr const char *kOidEc = "1.2.840.10045.2.1";
constexpr const char *kOidKeyUsage = "2.5.29.15";
constexpr const char *kOidQcStatements = "1.3.6.1.5.5.7.1.3";

// Treats each byte as a code point of the same number, so 0xE9 becomes U+00E9, which takes two
// bytes in UTF-8.
std::string latin1(core::ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (auto b : bytes) core::appendUtf8(out, b);
    return out;
}

// Modulus length of an RSAPublicKey; 0 when the key bytes are not one.
int rsaKeySize(core::ByteView keyBytes) {
    if (keyBytes.empty()) return 0;
    try {
        const auto key = asn1::children(asn1::decodeFirst(keyBytes), asn1::tag::sequence);
        // Counted in bits of the integer and not from its bytes: DER puts a zero byte before a
        // modulus whose top bit is set, so a 2048-bit one takes 257 bytes.
        return asn1::readInteger(asn1::childAt(key, 0, "modulus")).bitLength();
    } catch (const std::exception &) {
        return 0;
    }
}

// The field size of a named curve, which is what a key size means for EC. The point length is
// only a stand-in for curves OpenSSL does not know: it gives 528 for P-521 and half the size for
// a compressed point.
int ecKeySize(const std::vector<Element> &algorithm, core::ByteView keyBytes) {
    if (algorithm.size() >= 2 && algorithm[1].is(asn1::tag::oid)) {
        try {
            const std::string curve = asn1::readOid(algorithm[1]);
            const int nid = OBJ_txt2nid(curve.c_str());
            if (nid != NID_undef) {
                const std::unique_ptr<EC_GROUP, crypto::OpensslDeleter<EC_GROUP_free>> group(
                    EC_GROUP_new_by_curve_name(nid));
                // The degree is the field size in bits: 256 for P-256 and 521 for P-521.
                if (group) return EC_GROUP_get_degree(group.get());
            }
        } catch (const asn1::DerError &) {
            // fall through to the point length
        }
        // An unknown curve or a failed lookup may leave entries in OpenSSL's error queue; they are
        // dropped before the estimate below.
        ERR_clear_error();
    }
    // Without this test, size() - 1 on an empty key would wrap round to a huge unsigned number.
    if (keyBytes.empty()) return 0;
    // An uncompressed point is one marker byte and two coordinates, so 65 bytes give 64 * 4 = 256
    // bits.
    return static_cast<int>((keyBytes.size() - 1) * 4);
}

// A damaged key does not fail the whole certificate. keyAlgorithm is set before the key bits are
// read, so it survives an error there and keySize becomes 0.
void readPublicKey(const Element &spki, core::CertificateInfo &info) {
    try {
        const auto parts = asn1::children(spki);
        if (parts.empty()) return;
        const auto algorithm = asn1::children(parts[0], asn1::tag::sequence);
        if (!algorithm.empty()) info.keyAlgorithm = X509Parser::_oidToAlgorithmName(asn1::readOid(algorithm[0]));
        if (parts.size() < 2) return;
        const auto keyBytes = asn1::readBitStringData(parts[1]);
        // The comparison uses the names that _oidToAlgorithmName returns, so a renamed entry there
        // must be changed here too. Other algorithms, RSA-PSS included, leave keySize as it was.
        if (info.keyAlgorithm == "RSA") {
            info.keySize = rsaKeySize(keyBytes);
        } else if (info.keyAlgorithm == "EC") {
            info.keySize = ecKeySize(algorithm, keyBytes);
        }
    } catch (const std::exception &) {
        info.keySize = 0;
    }
}

void readExtensions(const Element &field, core::CertificateInfo &info) {
    try {
        const auto outer = asn1::children(field);
        // The field is an explicit tag around one SEQUENCE, so its first child holds the list of
        // extensions.
        if (outer.empty()) return;
        for (const auto &extension : asn1::children(outer[0], asn1::tag::sequence)) {
            if (!extension.is(asn1::tag::sequence)) continue;
            const auto parts = asn1::children(extension);
            if (parts.empty()) continue;
            const std::string oid = asn1::readOid(parts[0]);
            if (oid == kOidKeyUsage) {
                info.keyUsages = X509Parser::_parseKeyUsage(parts);
            } else if (oid == kOidQcStatements) {
                // The presence of the extension is enough to set this; the statements inside it
                // are not read.
                info.isQualified = true;
            }
        }
    } catch (const std::exception &) {
        // Keep what this field gave up to the error; the next optional field is read as usual.
    }
}

}  // namespace

std::string X509Parser::_oidToAttributeName(const std::string &oid) {
    static const std::pair<const char *, const char *> kNames[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.5", "SERIALNUMBER"},
        {"2.5.4.4", "SN"},
        {"2.5.4.42", "GN"},
        {"2.5.4.12", "T"},
        {"1.2.840.113549.1.9.1", "E"},
        {"2.5.4.97", "organizationIdentifier"},
    };
    for (const auto &[o, name] : kNames) {
        if (oid == o) return name;
    }
    // An unlisted type keeps its dotted OID, so the attribute still appears in the name instead of
    // being dropped.
    return oid;
}

std::string X509Parser::_oidToAlgorithmName(const std::string &oid) {
    if (oid == kOidRsa) return "RSA";
    if (oid == kOidEc) return "EC";
    if (oid == "1.2.840.113549.1.1.10") return "RSA-PSS";
    return oid;
}

std::string X509Parser::_decodeT61(core::ByteView bytes) {
    return core::decodeT61(bytes);
}

std::string X509Parser::_decodeBmpString(core::ByteView bytes) {
    return core::decodeBmp(bytes);
}

std::string X509Parser::_decodeAsn1String(const Element &value) {
    const auto c = value.content;
    switch (value.tag) {
        case asn1::tag::utf8String: return core::sanitizeUtf8(core::toString(c));
        case asn1::tag::printableString:
        case asn1::tag::ia5String:
        // These types share one reading byte by byte, so a byte above 0x7f in a PrintableString
        // still gives a character instead of an error.
        case asn1::tag::graphicString: return latin1(c);
        case asn1::tag::teletexString: return _decodeT61(c);
        case asn1::tag::bmpString: return _decodeBmpString(c);
        // For a tag not listed above, text that is valid UTF-8 is kept as it stands and anything
        // else is read as T61.
        default: return core::isValidUtf8(c) ? core::toString(c) : _decodeT61(c);
    }
}

// Attributes come out in encoded order, and an RDN with several of them is flattened into the same
// list. Items of an unexpected type are skipped, but a DER error is thrown on to parse, which then
// fails.
std::vector<std::pair<std::string, std::string>> X509Parser::_dnAttributes(const Element &name) {
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const auto &rdn : asn1::children(name)) {
        if (!rdn.is(asn1::tag::set)) continue;
        for (const auto &attribute : asn1::children(rdn)) {
            if (!attribute.is(asn1::tag::sequence)) continue;
            const auto parts = asn1::children(attribute);
            if (parts.size() < 2) continue;
            attributes.emplace_back(_oidToAttributeName(asn1::readOid(parts[0])), _decodeAsn1String(parts[1]));
        }
    }
    return attributes;
}

// Joins the attributes without spaces and without reversing them, as in "C=XX,O=Example,CN=Test".
std::string X509Parser::_parseDN(const Element &name) {
    std::string out;
    for (const auto &[type, value] : _dnAttributes(name)) {
        if (!out.empty()) out += ',';
        out += type;
        out += '=';
        out += value;
    }
    return out;
}

core::DateTime X509Parser::_parseTime(const Element &time, const core::Clock &clock) {
    if (time.is(asn1::tag::utcTime) || time.is(asn1::tag::generalizedTime)) {
        if (auto t = asn1::readTime(time)) return *t;
        // A time that cannot be read does not fail the parse: the clock's present moment is
        // returned, here and at the other exits below.
        return clock.now();
    }
    // Some encoders mislabel a UTCTime; its 13 characters still carry the instant.
    if (time.content.size() == 13) {
        // Six pairs of digits: year, month, day, hour, minute and second. They fill 12 of the 13
        // characters; the last one is not looked at.
        int v[6];
        for (int i = 0; i < 6; ++i) {
            const auto hi = time.content[2 * i], lo = time.content[2 * i + 1];
            if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return clock.now();
            v[i] = (hi - '0') * 10 + (lo - '0');
        }
        // Two-digit years follow the UTCTime rule: 49 becomes 2049 and 50 becomes 1950.
        const core::CalendarTime c{.year = v[0] < 50 ? 2000 + v[0] : 1900 + v[0],
                                   .month = v[1],
                                   .day = v[2],
                                   .hour = v[3],
                                   .minute = v[4],
                                   .second = v[5]};
        if (c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour < 24 && c.minute < 60 &&
            c.second < 60) {
            if (auto t = core::fromUtcCalendar(c)) return *t;
        }
    }
    return clock.now();
}

std::vector<std::string> X509Parser::_parseKeyUsage(const std::vector<Element> &extension) {
    static const char *const kNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
                                         "keyAgreement",     "keyCertSign",    "cRLSign"};
    try {
        // The extnValue follows the OID, or the critical flag when one stands between.
        std::size_t index = 1;
        // DER leaves the critical flag out when it is false, so the value stands at index 1 or 2.
        if (index < extension.size() && extension[index].is(asn1::tag::boolean)) ++index;
        const auto octets = asn1::readOctetString(asn1::childAt(extension, index, "extnValue"));
        // The value is wrapped twice: the OCTET STRING holds the DER of a BIT STRING, whose data
        // are the flags.
        const auto bits = asn1::readBitStringData(asn1::decodeFirst(octets));
        std::vector<std::string> names;
        if (bits.empty()) return names;
        for (int bit = 0; bit < 7; ++bit) {
            // Bit 0 is the highest bit of the byte. For 0x06, the masks 0x04 and 0x02 match at
            // bits 5 and 6, giving keyCertSign and cRLSign.
            if (bits[0] & (0x80 >> bit)) names.emplace_back(kNames[bit]);
        }
        return names;
    } catch (const std::exception &) {
        // An unreadable extension gives the same empty list as one that sets no usage, and the
        // caller goes on to the next extension.
        return {};
    }
}

core::Result<core::CertificateInfo> X509Parser::parse(core::ByteView der, const std::string &tokenId,
                                                      core::ByteView keyId) {
    const core::Clock &clock = core::SystemClock::instance();
    core::CertificateInfo info;
    try {
        // Bytes after the certificate are refused, so the thumbprint and derBytes below cover the
        // certificate and nothing else.
        const auto tbs = asn1::readTbsCertificate(der, asn1::Trailing::refused);
        const auto &serial = tbs.serialNumber;
        const auto &issuer = tbs.issuer;
        const auto validity = asn1::required(tbs.validity, "validity");
        const auto subject = asn1::required(tbs.subject, "subject");
        const auto spki = asn1::required(tbs.subjectPublicKeyInfo, "subjectPublicKeyInfo");
        // The tags are checked up front because _parseDN and readPublicKey take the children of
        // these elements without testing the outer type themselves.
        asn1::expectTag(issuer, asn1::tag::sequence, "issuer");
        asn1::expectTag(subject, asn1::tag::sequence, "subject");
        asn1::expectTag(spki, asn1::tag::sequence, "subjectPublicKeyInfo");
        const auto period = asn1::children(validity, asn1::tag::sequence);

        info.serialNumber = asn1::readInteger(serial).toHex();
        info.issuer = _parseDN(issuer);
        info.subject = _parseDN(subject);
        info.notBefore = _parseTime(asn1::childAt(period, 0, "notBefore"), clock);
        info.notAfter = _parseTime(asn1::childAt(period, 1, "notAfter"), clock);
        readPublicKey(spki, info);
        for (const auto &field : tbs.rest) {
            // 0xA3 is the constructed context tag [3], under which a certificate carries its
            // extensions. The optional unique identifiers have other tags and are passed over.
            if (field.tag == 0xA3) readExtensions(field, info);
        }
        // Taken over the entire DER, signature included, and written in upper case.
        info.thumbprint = crypto::toHexUpper(crypto::sha1(der));
    } catch (const std::exception &e) {
        // Errors thrown by the DER readers end here and become a failed Result, so callers need to
        // test the result, not catch.
        return core::CertificateException(std::string("Failed to parse certificate: ") + e.what());
    }
    // A key id from the caller is written in lower case but the thumbprint in upper case, so code
    // that compares ids must keep to the case given here.
    info.id = keyId.empty() ? info.thumbprint : crypto::toHexLower(keyId);
    // The input is a view of the caller's memory, so the bytes are copied for the result to
    // outlive it.
    info.derBytes.assign(der.begin(), der.end());
    info.tokenId = tokenId;
    return info;
}

}  // namespace tavrel::x509
