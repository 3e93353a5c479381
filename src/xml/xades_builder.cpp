// The implementation of what xades_builder.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/xades_builder.hpp"

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "asn1/der_reader.hpp"
#include "cms/complete_references.hpp"
#include "core/format_error.hpp"
#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::xml {
namespace {

// Builds an enveloping XAdES signature as text that is already in canonical form, so digests are
// taken straight from the strings that end up in the document. prepare or prepareInPlace fills an
// XadesPrepared with ids, signed properties, the data object's digest, SignedInfo and the hash to
// sign. Once that hash is signed, assemble or writeHeader takes the same XadesPrepared with the
// signature value. Unsigned properties are added to it in between, and their order in its list is
// their order in the document. appendUnsignedSignatureProperties works apart from this, on the
// bytes of a finished document.
constexpr const char *kDs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char *kXades = "http://uri.etsi.org/01903/v1.3.2#";
// A full chunk of 65538 bytes becomes 87384 characters without padding, so only the last chunk can
// end in "=". With 65536 bytes one byte would be left over and padding would land in the middle of
// the text.
constexpr std::size_t kChunk = 3 * 21'846;  // a multiple of 3: chunk encodings concatenate

// Streams a file as Base64 text, chunk by chunk, to `sink`.
template <typename Sink>
void base64File(const std::filesystem::path &file, Sink &&sink, const core::ProgressCallback &progress) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + file.string());
    std::error_code sizeError;
    const auto total = progress ? std::filesystem::file_size(file, sizeError) : 0;
    std::uint64_t done = 0;
    std::vector<char> buffer(kChunk);
    // The last read usually comes up short and sets the stream's end state, but gcount still tells
    // how many bytes arrived, so they are encoded before the loop tests the stream again. An empty
    // file never reaches the sink.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        sink(crypto::base64Encode(core::ByteView(reinterpret_cast<const std::uint8_t *>(buffer.data()), n)));
        done += n;
        // The total is raised to what has been read, so a file that grows during the read never
        // reports more done than there is.
        if (progress) progress(done, std::max<std::uint64_t>(total, done));
    }
    // Reaching the end also sets failbit, so only badbit tells a real read error from a normal
    // finish.
    if (in.bad()) throw std::runtime_error("Cannot read " + file.string());
}

std::string b64(core::ByteView bytes) {
    return crypto::base64Encode(bytes);
}

// Any other key algorithm is treated as RSA, both in the method URI and in the length of the
// signature value.
bool isEc(const std::string &keyAlgorithm) {
    return keyAlgorithm == "EC" || keyAlgorithm == "ECDSA";
}

}  // namespace

// The URIs must stay equal, character for character, to those in kDigestMethods, where lookup is
// by exact match. The switch has no default, and a value outside the enumeration yields an empty
// string.
std::string XadesBuilder::digestMethod(core::HashAlgorithm hash) {
    switch (hash) {
        case core::HashAlgorithm::sha256: return "http://www.w3.org/2001/04/xmlenc#sha256";
        case core::HashAlgorithm::sha384: return "http://www.w3.org/2001/04/xmldsig-more#sha384";
        case core::HashAlgorithm::sha512: return "http://www.w3.org/2001/04/xmlenc#sha512";
    }
    return {};
}

// Only the end of the URI depends on the hash: sha384 with an EC key gives the ecdsa prefix
// followed by "sha384". RSA here means PKCS #1 v1.5, as kSignatureMethods pairs these URIs with
// that padding, not PSS.
std::string XadesBuilder::signatureMethod(core::HashAlgorithm hash, bool ec) {
    const std::string base =
        ec ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-" : "http://www.w3.org/2001/04/xmldsig-more#rsa-";
    switch (hash) {
        case core::HashAlgorithm::sha256: return base + "sha256";
        case core::HashAlgorithm::sha384: return base + "sha384";
        case core::HashAlgorithm::sha512: return base + "sha512";
    }
    return {};
}

// Escapes just what Canonical XML escapes in text nodes, so the written text equals its canonical
// form and digests over it hold. A carriage return becomes a character reference because a parser
// would turn a raw one into a line feed. Quotes stay as they are, so the result does not fit an
// attribute value.
std::string XadesBuilder::_escapeText(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string XadesBuilder::_escapeRfc4514(const std::string &value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';';
        const bool leading = i == 0 && (c == '#' || c == ' ');
        const bool trailing = i + 1 == value.size() && c == ' ';
        if (special || leading || trailing) out += '\\';
        out += c;
    }
    return out;
}

// Certificates store a name from the country down, while RFC 4514 text starts with the last part.
// So "C=DE,O=A\, B,CN=X" becomes "CN=X,O=A\, B,C=DE", the escaped comma staying inside its part.
// An empty name stays empty.
std::string XadesBuilder::_reverseRdn(const std::string &name) {
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            current += name[i];
            current += name[++i];  // an escaped character stays with its backslash
        } else if (name[i] == ',') {
            parts.push_back(std::move(current));
            current.clear();
        } else {
            current += name[i];
        }
    }
    parts.push_back(std::move(current));
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // The iterator test is needed as well, because out is still empty after an empty first
        // part: "a," must become ",a", not "a".
        if (!out.empty() || it != parts.rbegin()) out += ',';
        out += *it;
    }
    return out;
}

namespace {

// The same names and string decoding as the certificate parser, one attribute at a time, so the
// values can be escaped before the name is turned around.
std::vector<std::string> nameAttributes(core::ByteView nameDer) {
    // The order stays that of the DER name. Turning it around is left to _reverseRdn, once the
    // caller has joined the parts with commas.
    std::vector<std::string> attributes;
    for (const auto &[type, value] : x509::X509Parser::_dnAttributes(asn1::decodeExact(nameDer))) {
        attributes.push_back(type + "=" + XadesBuilder::_escapeRfc4514(value));
    }
    return attributes;
}

}  // namespace

std::vector<std::string> XadesBuilder::_issuerAttributes(core::ByteView der) {
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a copy.
    const unsigned char *p = der.data();
    crypto::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) throw std::runtime_error(crypto::drainOpensslErrors("Cannot read the signing certificate"));
    // A null pointer makes i2d_X509_NAME allocate the buffer itself; the caller then has to
    // release it with OPENSSL_free.
    unsigned char *nameDer = nullptr;
    const int length = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &nameDer);
    if (length <= 0) throw std::runtime_error("Cannot read the certificate's issuer");
    struct OpensslFree {
        void operator()(unsigned char *q) const { OPENSSL_free(q); }
    };
    // Takes the buffer over before nameAttributes runs on a view of it, so it is released after
    // the strings are built and also when decoding throws.
    const std::unique_ptr<unsigned char, OpensslFree> owner(nameDer);
    return nameAttributes(core::ByteView(nameDer, static_cast<std::size_t>(length)));
}

// The steps must keep this order: RFC 4514 escaping of each value, joining, reversing, and XML
// escaping last. The entities written by the last step would otherwise have to pass through the
// splitting.
std::string XadesBuilder::_nameText(core::ByteView nameDer) {
    std::string name;
    for (const auto &attribute : nameAttributes(nameDer)) name += (name.empty() ? "" : ",") + attribute;
    return _escapeText(_reverseRdn(name));
}

std::string XadesBuilder::_formatSigningTime(core::DateTime t) {
    // UTC with milliseconds, and microseconds only when they are not zero.
    return core::formatIsoUtc(t);
}

std::string XadesBuilder::_hexToDecimal(const std::string &hex) {
    BIGNUM *raw = nullptr;
    // BN_hex2bn stops at the first character that is not a hex digit and returns how many it used.
    // Comparing that with the length rejects text such as "0A:1F", which would otherwise be read
    // as 10. The whole string "0A1F" gives 2591.
    if (hex.empty() || BN_hex2bn(&raw, hex.c_str()) != static_cast<int>(hex.size())) {
        // A number read only in part has been allocated already; BN_free does nothing on null.
        BN_free(raw);
        throw std::runtime_error("Cannot read the certificate's serial number");
    }
    crypto::BignumPtr value(raw);
    char *dec = BN_bn2dec(value.get());
    if (dec == nullptr) throw std::runtime_error("Cannot read the certificate's serial number");
    std::string out(dec);
    OPENSSL_free(dec);
    return out;
}

// Describes one certificate by the digest of its DER, its issuer and its decimal serial number.
// With forProperty the text holds "{ds}" marks, so it must go through property() before it is
// written or digested. Without it the text goes straight into the signed properties, whose root
// element declares ds. Throws when the certificate cannot be parsed.
std::string XadesBuilder::_certId(core::ByteView certificateDer, core::HashAlgorithm hash, bool forProperty) {
    auto parsed = x509::X509Parser::parse(certificateDer, "certificate", {});
    if (parsed.isFailure()) throw std::runtime_error(parsed.exception().message());
    std::string issuer;
    for (const auto &attribute : _issuerAttributes(certificateDer)) issuer += (issuer.empty() ? "" : ",") + attribute;
    // In an unsigned property each ds element is marked where exclusive canonicalisation
    // declares its namespace; in the signed properties the ancestor declares it.
    const std::string ds = forProperty ? "{ds}" : "";
    return "<xades:Cert><xades:CertDigest><ds:DigestMethod" + ds + " Algorithm=\"" + digestMethod(hash) +
           "\"></ds:DigestMethod><ds:DigestValue" + ds + ">" + b64(crypto::Hasher::digest(hash, certificateDer)) +
           "</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName" + ds + ">" +
           _escapeText(_reverseRdn(issuer)) + "</ds:X509IssuerName><ds:X509SerialNumber" + ds + ">" +
           _hexToDecimal(parsed.value().serialNumber) + "</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert>";
}

// Fills in all that does not depend on the file's content; the data object's digest, SignedInfo
// and the hash to sign follow later.
XadesPrepared XadesBuilder::_begin(core::HashAlgorithm hash, const std::string &mimeType, core::ByteView certificateDer,
                                   core::DateTime signingTime) {
    XadesPrepared p;
    p.hashAlgorithm = hash;
    // An XML id may not start with a digit, which a UUID can, so each gets a prefix of letters.
    // The ids are fixed here because the parts refer to each other: the signed properties name
    // objectRefId before _signedInfo writes the reference that bears it.
    p.signatureId = "Signature-Id-" + core::uuidV4();
    p.objectId = "Object-Id-" + core::uuidV4();
    p.propertiesId = "Signed-Properties-Id-" + core::uuidV4();
    p.propertiesRefId = "Reference-Id-" + core::uuidV4();
    p.objectRefId = "Reference-Id-" + core::uuidV4();

    auto parsed = x509::X509Parser::parse(certificateDer, "signer", {});
    if (parsed.isFailure()) throw std::runtime_error(parsed.exception().message());
    const core::CertificateInfo &cert = parsed.value();
    p.certificateDer.assign(certificateDer.begin(), certificateDer.end());
    p.ec = isEc(cert.keyAlgorithm);
    // The signature value a token gives: the modulus's length for RSA, r||s of the curve for EC.
    const auto keyBytes = static_cast<std::size_t>((cert.keySize + 7) / 8);
    // Rounding up to whole bytes matters for P-521: (521 + 7) / 8 is 66, so r and s take 132
    // bytes. A 2048-bit RSA key gives 256. prepareInPlace reserves room by this length.
    p.signatureLength = p.ec ? 2 * keyBytes : keyBytes;

    // The tag repeats the ds declaration that ds:Signature already makes, because canonicalising
    // the referenced element on its own writes it there. The namespace comes first and the
    // attributes follow in alphabetical order, as canonical form demands; the same string is both
    // digested and written.
    p.dataObjectStart = std::string("<ds:Object xmlns:ds=\"") + kDs +
                        "\" Encoding=\"http://www.w3.org/2000/09/xmldsig#base64\" Id=\"" + p.objectId + "\">";
    p.dataObjectEnd = "</ds:Object>";

    // Both namespaces are declared here for the same reason: inclusive canonicalisation of this
    // element carries over those in scope from its ancestors. Changing a character here, even
    // blanks between elements, changes the digest that _signedInfo puts in the first reference.
    p.signedProperties =
        std::string("<xades:SignedProperties xmlns:ds=\"") + kDs + "\" xmlns:xades=\"" + kXades + "\" Id=\"" +
        p.propertiesId + "\"><xades:SignedSignatureProperties><xades:SigningTime>" + _formatSigningTime(signingTime) +
        "</xades:SigningTime><xades:SigningCertificate>" + _certId(certificateDer, hash, false) +
        "</xades:SigningCertificate></"
        "xades:SignedSignatureProperties><xades:SignedDataObjectProperties><xades:DataObjectFormat "
        "ObjectReference=\"#" +
        p.objectRefId + "\"><xades:MimeType>" + _escapeText(mimeType) +
        "</xades:MimeType></xades:DataObjectFormat></xades:SignedDataObjectProperties></xades:SignedProperties>";
    return p;
}

// Neither reference lists transforms, so a verifier digests the plain canonical form of each
// element, which is what the stored strings are. archiveTimeStampDigest feeds its data in the
// order of these two references, so they must change together. For a given p the length depends
// only on the digest's size, which prepareInPlace uses.
std::string XadesBuilder::_signedInfo(const XadesPrepared &p, core::ByteView dataObjectDigest) {
    const std::string digestAlg = digestMethod(p.hashAlgorithm);
    return std::string("<ds:SignedInfo xmlns:ds=\"") + kDs +
           "\"><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"
           "</ds:CanonicalizationMethod><ds:SignatureMethod Algorithm=\"" +
           signatureMethod(p.hashAlgorithm, p.ec) + "\"></ds:SignatureMethod><ds:Reference Id=\"" + p.propertiesRefId +
           "\" Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#" + p.propertiesId +
           "\"><ds:DigestMethod Algorithm=\"" + digestAlg + "\"></ds:DigestMethod><ds:DigestValue>" +
           b64(crypto::Hasher::digest(p.hashAlgorithm, core::asBytes(p.signedProperties))) +
           "</ds:DigestValue></ds:Reference><ds:Reference Id=\"" + p.objectRefId + "\" URI=\"#" + p.objectId +
           "\"><ds:DigestMethod Algorithm=\"" + digestAlg + "\"></ds:DigestMethod><ds:DigestValue>" +
           b64(dataObjectDigest) + "</ds:DigestValue></ds:Reference></ds:SignedInfo>";
}

// Needs dataObjectDigest to be set. From here on the signed properties and SignedInfo must not
// change, or hashToSign no longer fits; unsigned properties are not covered by it and may still be
// added.
void XadesBuilder::_finish(XadesPrepared &p) {
    p.signedInfo = _signedInfo(p, p.dataObjectDigest);
    p.hashToSign = crypto::Hasher::digest(p.hashAlgorithm, core::asBytes(p.signedInfo));
}

std::string XadesBuilder::_header(const XadesPrepared &p, const std::string &signedInfo,
                                  const std::string &signatureValue) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ds:Signature xmlns:ds=\"") + kDs + "\" Id=\"" +
           p.signatureId + "\">" + signedInfo + "<ds:SignatureValue>" + signatureValue +
           "</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + b64(p.certificateDer) +
           "</ds:X509Certificate></ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"" +
           kXades + "\" Target=\"#" + p.signatureId + "\">" + p.signedProperties + p.unsignedProperties +
           "</xades:QualifyingProperties></ds:Object>" + p.dataObjectStart;
}

// The namespace is written out here although _header leaves it out, where the enclosing
// ds:Signature declares it.
std::string XadesBuilder::canonicalSignatureValue(core::ByteView signatureValue) {
    // The element has no attributes and its only namespace is ds, which it uses, so inclusive and
    // exclusive canonicalisation agree; exclusive is named because it does not depend on where
    // the element stands.
    return std::string("<ds:SignatureValue xmlns:ds=\"") + kDs + "\">" + b64(signatureValue) + "</ds:SignatureValue>";
}

namespace {

constexpr const char *kXades141 = "http://uri.etsi.org/01903/v1.4.1#";
constexpr const char *kExclusiveC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";

// A property element whose text marks where exclusive canonicalisation declares a namespace
// ("{xades}" on the element that first uses xades, "{ds}" likewise): left out where the
// ancestors in the document declare it, written out in the canonical form.
XadesPrepared::Property property(const std::string &text) {
    const auto fill = [&](bool canonical) {
        std::string out = text;
        const std::pair<const char *, std::string> marks[] = {
            {"{xades}", canonical ? std::string(" xmlns:xades=\"") + kXades + "\"" : ""},
            {"{ds}", canonical ? std::string(" xmlns:ds=\"") + kDs + "\"" : ""},
        };
        for (const auto &[mark, value] : marks) {
            // The search goes on behind the inserted text, or at the same place when the mark was
            // simply removed.
            for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size())) {
                out.replace(at, std::string_view(mark).size(), value);
            }
        }
        return out;
    };
    // The local name runs from the first colon to a mark, a blank or the tag's end:
    // "xades:SignatureTimeStamp{xades} Id=" gives "SignatureTimeStamp". sigAndRefsTimeStampInput
    // picks properties by this name.
    const auto start = text.find(':') + 1;
    return {fill(false), fill(true), text.substr(start, text.find_first_of("{ >", start) - start)};
}

// A timestamp property: its canonicalisation method and the Base64 token.
std::string timeStampBody(core::ByteView token) {
    // Only the ds element carries a mark; the xades element relies on the enclosing property to
    // declare its namespace.
    return std::string("<ds:CanonicalizationMethod{ds} Algorithm=\"") + kExclusiveC14n +
           "\"></ds:CanonicalizationMethod><xades:EncapsulatedTimeStamp>" + b64(token) +
           "</xades:EncapsulatedTimeStamp>";
}

}  // namespace

// Writes the whole block anew from the list, so it has to run after each change to the list;
// _header reads only the string made here.
void XadesBuilder::_rebuildUnsignedProperties(XadesPrepared &p) {
    std::string all;
    for (const auto &property : p.unsignedSignatureProperties) all += property.written;
    p.unsignedProperties = "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + all +
                           "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
}

void XadesBuilder::addSignatureTimeStamp(XadesPrepared &p, core::ByteView token) {
    p.unsignedSignatureProperties.push_back(property("<xades:SignatureTimeStamp{xades} Id=\"Signature-Time-Stamp-Id-" +
                                                     core::uuidV4() + "\">" + timeStampBody(token) +
                                                     "</xades:SignatureTimeStamp>"));
    _rebuildUnsignedProperties(p);
}

// The certificate and revocation elements are added even when they hold nothing, but the CRL and
// OCSP groups inside are written only when they have entries.
void XadesBuilder::addValidationValues(XadesPrepared &p, const std::vector<core::Bytes> &certificates,
                                       const std::vector<core::Bytes> &crls,
                                       const std::vector<core::Bytes> &ocspResponses) {
    std::string certs;
    for (const auto &c : certificates)
        certs += "<xades:EncapsulatedX509Certificate>" + b64(c) + "</xades:EncapsulatedX509Certificate>";
    p.unsignedSignatureProperties.push_back(
        property("<xades:CertificateValues{xades}>" + certs + "</xades:CertificateValues>"));
    std::string values;
    if (!crls.empty()) {
        values += "<xades:CRLValues>";
        for (const auto &c : crls) values += "<xades:EncapsulatedCRLValue>" + b64(c) + "</xades:EncapsulatedCRLValue>";
        values += "</xades:CRLValues>";
    }
    if (!ocspResponses.empty()) {
        values += "<xades:OCSPValues>";
        for (const auto &o : ocspResponses)
            values += "<xades:EncapsulatedOCSPValue>" + b64(o) + "</xades:EncapsulatedOCSPValue>";
        values += "</xades:OCSPValues>";
    }
    p.unsignedSignatureProperties.push_back(
        property("<xades:RevocationValues{xades}>" + values + "</xades:RevocationValues>"));
    _rebuildUnsignedProperties(p);
}

// The element declares the xades141 namespace itself, since none of the ancestors written by
// _header does.
void XadesBuilder::addArchiveTimeStamp(XadesPrepared &p, core::ByteView token) {
    // The archive timestamp is never input to itself: its canonical form is not needed.
    auto stamp = property(std::string("<xades141:ArchiveTimeStamp xmlns:xades141=\"") + kXades141 +
                          "\" Id=\"Archive-Time-Stamp-Id-" + core::uuidV4() + "\">" + timeStampBody(token) +
                          "</xades141:ArchiveTimeStamp>");
    p.unsignedSignatureProperties.push_back(std::move(stamp));
    _rebuildUnsignedProperties(p);
}

void XadesBuilder::addCompleteReferences(XadesPrepared &p, const std::vector<core::Bytes> &authorityCertificates,
                                         const std::vector<core::Bytes> &crls,
                                         const std::vector<core::Bytes> &ocspResponses) {
    // Both ds elements are marked because they are siblings: a declaration on the first does not
    // reach the second.
    const auto digest = [&](core::ByteView data) {
        return "<xades:DigestAlgAndValue><ds:DigestMethod{ds} Algorithm=\"" + digestMethod(p.hashAlgorithm) +
               "\"></ds:DigestMethod><ds:DigestValue{ds}>" + b64(crypto::Hasher::digest(p.hashAlgorithm, data)) +
               "</ds:DigestValue></xades:DigestAlgAndValue>";
    };
    std::string certs;
    for (const auto &c : authorityCertificates) certs += _certId(c, p.hashAlgorithm, true);
    p.unsignedSignatureProperties.push_back(property("<xades:CompleteCertificateRefs{xades}><xades:CertRefs>" + certs +
                                                     "</xades:CertRefs></xades:CompleteCertificateRefs>"));
    std::string refs;
    try {
        if (!crls.empty()) {
            refs += "<xades:CRLRefs>";
            for (const auto &crl : crls) {
                const auto id = cms::CompleteReferences::readCrl(crl);
                refs += "<xades:CRLRef>" + digest(crl) + "<xades:CRLIdentifier><xades:Issuer>" +
                        _nameText(id.issuerNameDer) + "</xades:Issuer><xades:IssueTime>" +
                        _formatSigningTime(id.issuedAt) + "</xades:IssueTime>";
                // A CRL need not carry a number, so the element is left out when there is none.
                if (id.number) refs += "<xades:Number>" + _hexToDecimal(id.number->toHex()) + "</xades:Number>";
                refs += "</xades:CRLIdentifier></xades:CRLRef>";
            }
            refs += "</xades:CRLRefs>";
        }
        if (!ocspResponses.empty()) {
            refs += "<xades:OCSPRefs>";
            for (const auto &response : ocspResponses) {
                const auto id = cms::CompleteReferences::readOcsp(response);
                // An OCSP responder is identified either by name or by a hash of its key, so the
                // key hash is read only when there is no name; readOcsp has to supply one of the
                // two.
                const std::string responder =
                    id.responderNameDer ? "<xades:ByName>" + _nameText(*id.responderNameDer) + "</xades:ByName>"
                                        : "<xades:ByKey>" + b64(*id.responderKeyHash) + "</xades:ByKey>";
                // The identifier comes before the digest here but after it in a CRL reference;
                // both orders are those of the XAdES schema.
                refs += "<xades:OCSPRef><xades:OCSPIdentifier><xades:ResponderID>" + responder +
                        "</xades:ResponderID><xades:ProducedAt>" + _formatSigningTime(id.producedAt) +
                        "</xades:ProducedAt></xades:OCSPIdentifier>" + digest(response) + "</xades:OCSPRef>";
            }
            refs += "</xades:OCSPRefs>";
        }
    } catch (const asn1::DerError &e) {
        throw std::runtime_error(std::string("A revocation answer of the signer's path cannot be read: ") + e.what());
    }
    p.unsignedSignatureProperties.push_back(
        property("<xades:CompleteRevocationRefs{xades}>" + refs + "</xades:CompleteRevocationRefs>"));
    _rebuildUnsignedProperties(p);
}

// The outer loop fixes the order by name, whatever order the properties were added in; several of
// the same name keep their list order. References listed before the signature timestamp still come
// after it here. Archive timestamps and validation values are left out. Call it once the
// timestamps and references to be covered have been added.
std::string XadesBuilder::sigAndRefsTimeStampInput(const XadesPrepared &p, core::ByteView signatureValue) {
    std::string covered = canonicalSignatureValue(signatureValue);
    for (const char *name : {"SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs"}) {
        for (const auto &property : p.unsignedSignatureProperties) {
            if (property.name == name) covered += property.canonical;
        }
    }
    return covered;
}

// Its name is not among those sigAndRefsTimeStampInput collects, so adding it does not alter that
// input; archiveTimeStampDigest does take it in.
void XadesBuilder::addSigAndRefsTimeStamp(XadesPrepared &p, core::ByteView token) {
    p.unsignedSignatureProperties.push_back(
        property("<xades:SigAndRefsTimeStamp{xades} Id=\"Sig-And-Refs-Time-Stamp-Id-" + core::uuidV4() + "\">" +
                 timeStampBody(token) + "</xades:SigAndRefsTimeStamp>"));
    _rebuildUnsignedProperties(p);
}

namespace {

// Streams the file's Base64 and the data object's end tag through its digest and, when `out` is
// given, into the document after the header (the object's start tag is the header's last part).
core::Bytes writeDataObject(const XadesPrepared &p, const std::filesystem::path &file, std::ostream *out,
                            const core::ProgressCallback &progress) {
    crypto::Hasher hasher(p.hashAlgorithm);
    hasher.update(p.dataObjectStart);
    base64File(
        file,
        [&](const std::string &chunk) {
            if (out != nullptr) *out << chunk;
            hasher.update(chunk);
        },
        progress);
    hasher.update(p.dataObjectEnd);
    // The closing tag of ds:Signature lies outside the data object, so it is written but not
    // hashed. A failed write leaves the stream in its error state, so one test at the end catches
    // earlier ones too.
    if (out != nullptr) {
        *out << p.dataObjectEnd << "</ds:Signature>";
        if (!*out) throw std::runtime_error("Cannot write the signed document");
    }
    return hasher.finish();
}

}  // namespace

// Writes nothing. The file is read here for its digest and a second time by assemble.
XadesPrepared XadesBuilder::prepare(const std::filesystem::path &file, core::HashAlgorithm hash,
                                    const std::string &mimeType, core::ByteView certificateDer,
                                    core::DateTime signingTime, const core::ProgressCallback &progress) {
    XadesPrepared p = _begin(hash, mimeType, certificateDer, signingTime);
    p.dataObjectDigest = writeDataObject(p, file, nullptr, progress);
    _finish(p);
    return p;
}

// Reads the file only once by writing its Base64 while digesting it, behind a gap left for the
// header. The stream must be seekable, and the document is incomplete until writeHeader has filled
// the gap.
XadesPrepared XadesBuilder::prepareInPlace(const std::filesystem::path &file, core::HashAlgorithm hash,
                                           const std::string &mimeType, core::ByteView certificateDer,
                                           core::DateTime signingTime, std::ostream &out,
                                           const core::ProgressCallback &progress) {
    XadesPrepared p = _begin(hash, mimeType, certificateDer, signingTime);
    // Every part of the header has a length known now: the digests' Base64 by the hash, the
    // signature value's by the key.
    const core::Bytes noDigest(crypto::Hasher::digest(hash, {}).size());
    // Only the size counts, so the characters are mere filler. Base64 turns each 3 bytes, or part
    // of them, into 4 characters: a 256-byte RSA value takes (256 + 2) / 3 * 4 = 344, a 64-byte
    // P-256 value 88.
    p.headerLength = _header(p, _signedInfo(p, noDigest), std::string((p.signatureLength + 2) / 3 * 4, 'A')).size();
    out.seekp(static_cast<std::streamoff>(p.headerLength));
    p.dataObjectDigest = writeDataObject(p, file, &out, progress);
    _finish(p);
    return p;
}

// Reads the file again from the disk. Every unsigned property in the list goes in, so call it
// after the last one to be covered and before addArchiveTimeStamp.
core::Bytes XadesBuilder::archiveTimeStampDigest(const XadesPrepared &p, core::ByteView signatureValue,
                                                 const std::filesystem::path &file) {
    crypto::Hasher hasher(p.hashAlgorithm);
    // The references' data in SignedInfo's order: the signed properties and the data object, both
    // written in their canonical form already.
    hasher.update(p.signedProperties);
    hasher.update(p.dataObjectStart);
    base64File(file, [&](const std::string &chunk) { hasher.update(chunk); }, {});
    hasher.update(p.dataObjectEnd);
    hasher.update(p.signedInfo);
    hasher.update(canonicalSignatureValue(signatureValue));
    // Must match the key information in _header apart from the namespace, which stands here
    // because the element is canonicalised on its own.
    hasher.update(std::string("<ds:KeyInfo xmlns:ds=\"") + kDs + "\"><ds:X509Data><ds:X509Certificate>" +
                  b64(p.certificateDer) + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>");
    for (const auto &property : p.unsignedSignatureProperties) hasher.update(property.canonical);
    return hasher.finish();
}

// Returns false, with the stream untouched, when no room was reserved or the header has another
// length, for instance because an unsigned property was added or the signature value is shorter
// than expected. A longer header would overwrite the file's Base64 and a shorter one would leave
// stray bytes before it.
bool XadesBuilder::writeHeader(const XadesPrepared &p, core::ByteView signatureValue, std::ostream &out) {
    const std::string header = _header(p, p.signedInfo, b64(signatureValue));
    if (p.headerLength == 0 || header.size() != p.headerLength) return false;
    out.seekp(0);
    out << header;
    out.flush();
    if (!out) throw std::runtime_error("Cannot write the signed document");
    return true;
}

void XadesBuilder::assemble(const XadesPrepared &p, core::ByteView signatureValue, const std::filesystem::path &file,
                            std::ostream &out, const core::ProgressCallback &progress) {
    out << _header(p, p.signedInfo, b64(signatureValue));
    // The digest is taken again while writing and compared with the signed one. The comparison can
    // only come after the last byte, so when this throws, the stream already holds a full document
    // that must be discarded.
    if (writeDataObject(p, file, &out, progress) != p.dataObjectDigest) {
        throw std::runtime_error("The file changed while it was being signed.");
    }
}

namespace {

// Where each closing tag of xades:UnsignedSignatureProperties starts (its "<"), whatever its prefix.
std::vector<std::uint64_t> closingTagsOfUnsignedSignatureProperties(const std::filesystem::path &document) {
    constexpr std::string_view name = "UnsignedSignatureProperties";
    constexpr std::size_t kKeep = 256;  // room for "</", a prefix and the name across reads
    std::ifstream in(document, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + document.string());
    std::vector<std::uint64_t> found;
    std::string window;
    std::uint64_t windowStart = 0;  // the file offset of window[0]
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        // Goes back 28 bytes, the name's 27 and one more, so a name cut by the end of a read, or
        // one whose ">" had not arrived yet, is examined again with the new bytes.
        const std::size_t searchFrom = window.size() > name.size() + 1 ? window.size() - name.size() - 1 : 0;
        window.append(buffer.data(), got);
        for (auto at = window.find(name, searchFrom); at != std::string::npos; at = window.find(name, at + 1)) {
            // Back over an optional "prefix:" to "</"; forward over blanks to ">".
            std::size_t start = at;
            while (start > 0 && (std::isalnum(static_cast<unsigned char>(window[start - 1])) != 0 ||
                                 std::string_view("_.-:").find(window[start - 1]) != std::string_view::npos)) {
                --start;
            }
            std::size_t end = at + name.size();
            while (end < window.size() && std::string_view(" \t\r\n").find(window[end]) != std::string_view::npos)
                ++end;
            // Requiring "</" rules out opening tags, which have no slash before the prefix.
            if (start >= 2 && window.compare(start - 2, 2, "</") == 0 && end < window.size() && window[end] == '>') {
                const std::uint64_t offset = windowStart + start - 2;
                // Going back over old bytes can find the same tag twice. Offsets only grow, so
                // comparing with the last one is enough.
                if (found.empty() || found.back() != offset) found.push_back(offset);
            }
        }
        if (window.size() > kKeep) {
            // Moves by as much as is erased, so windowStart plus an index stays the file offset:
            // after a first read of 65536 bytes the window keeps the last 256 and starts at 65280.
            windowStart += window.size() - kKeep;
            window.erase(0, window.size() - kKeep);
        }
    }
    if (in.bad()) throw std::runtime_error("Cannot read " + document.string());
    return found;
}

// Copies `count` bytes (all that is left when `count` is none) from `in` to `out`.
void copyBytes(std::istream &in, std::ostream &out, std::optional<std::uint64_t> count) {
    std::vector<char> buffer(1 << 16);
    while (!count || *count > 0) {
        const auto want = count ? std::min<std::uint64_t>(*count, buffer.size()) : buffer.size();
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        // Input that ends before the count is reached stops the copy without an error.
        if (got == 0) break;
        out.write(buffer.data(), static_cast<std::streamsize>(got));
        if (count) *count -= got;
    }
}

}  // namespace

// Inserts the text just before the closing tag, behind the properties already there. All other
// bytes are copied unchanged, which keeps the digests over them valid. The text is not parsed, so
// each prefix it uses must be declared in it or by the elements around it.
void XadesBuilder::appendUnsignedSignatureProperties(const std::filesystem::path &document,
                                                     const std::filesystem::path &out, std::string_view properties) {
    const auto tags = closingTagsOfUnsignedSignatureProperties(document);
    if (tags.size() != 1) {
        throw core::FormatError(tags.empty() ? "The XAdES signature has no unsigned signature properties to add to."
                                             : "The document holds more than one set of unsigned signature "
                                               "properties; only a document with one signature can be extended.");
    }
    std::ifstream in(document, std::ios::binary);
    // Opening for writing empties the target at once, so it must not be the document itself.
    std::ofstream to(out, std::ios::binary | std::ios::trunc);
    if (!in) throw std::runtime_error("Cannot read " + document.string());
    if (!to) throw std::runtime_error("Cannot write " + out.string());
    copyBytes(in, to, tags.front());
    to.write(properties.data(), static_cast<std::streamsize>(properties.size()));
    // The input stands at the closing tag after the first copy, so this takes that tag and the
    // rest.
    copyBytes(in, to, std::nullopt);
    to.flush();
    // The second copy runs to the end and so leaves failbit set; only bad() on the input means
    // failure.
    if (in.bad() || !to) throw std::runtime_error("Cannot write " + out.string());
}

}  // namespace tavrel::xml
