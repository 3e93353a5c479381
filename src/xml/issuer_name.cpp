// The implementation of what issuer_name.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/issuer_name.hpp"

#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "asn1/der_reader.hpp"
#include "core/text.hpp"
#include "crypto/openssl.hpp"
#include "x509/x509_parser.hpp"
#include "xml/xml_tree.hpp"

namespace tavrel::xml {
namespace {

// Issuer names and serial numbers as the signed properties give them

using X509NamePtr = std::unique_ptr<X509_NAME, crypto::OpensslDeleter<X509_NAME_free>>;
using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, crypto::OpensslDeleter<ASN1_OBJECT_free>>;
using AsnIntegerPtr = std::unique_ptr<ASN1_INTEGER, crypto::OpensslDeleter<ASN1_INTEGER_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, crypto::OpensslDeleter<GENERAL_NAMES_free>>;

struct NameAttribute {
    std::string type;
    std::string value;
    bool continuesRdn = false;  // joined to the one before by "+"
};

// Reads "CN=Some CA, O=Example\, Inc., C=TR" as RFC 4514 writes it, also with ";" separators,
// quoted values and spaces around the separators, as the producers we meet write it, and values
// in the "#" hexadecimal form.
std::optional<std::vector<NameAttribute>> parseNameText(std::string_view text) {
    std::vector<NameAttribute> attributes;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < text.size() && isXmlSpace(text[i])) ++i;
    };
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bool continues = false;
    skipSpaces();
    if (i == text.size()) return std::nullopt;
    while (i < text.size()) {
        NameAttribute attribute;
        attribute.continuesRdn = continues;
        skipSpaces();
        while (i < text.size() && text[i] != '=') attribute.type += text[i++];
        if (i == text.size()) return std::nullopt;
        ++i;
        attribute.type = trimmed(attribute.type);
        if (attribute.type.empty()) return std::nullopt;
        skipSpaces();
        const bool hexForm = i < text.size() && text[i] == '#';
        if (hexForm) {
            // The hexadecimal form: the value's BER, read as the certificate parser reads it.
            core::Bytes der;
            for (++i; i + 1 < text.size() && hexValue(text[i]) >= 0 && hexValue(text[i + 1]) >= 0; i += 2) {
                der.push_back(static_cast<std::uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
            }
            try {
                attribute.value = x509::X509Parser::_decodeAsn1String(asn1::decodeExact(der));
            } catch (const asn1::DerError &) {
                return std::nullopt;
            }
        }
        const bool quoted = !hexForm && i < text.size() && text[i] == '"';
        if (quoted) ++i;
        std::size_t keep = attribute.value.size();  // the value's length up to its last escaped or quoted character
        for (; !hexForm && i < text.size(); ++i) {
            const char c = text[i];
            if (quoted && c == '"') {
                ++i;
                break;
            }
            if (!quoted && (c == ',' || c == ';' || c == '+')) break;
            if (c == '\\') {
                if (i + 1 >= text.size()) return std::nullopt;
                const int high = hexValue(text[i + 1]);
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    attribute.value += static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    attribute.value += text[++i];
                }
                keep = attribute.value.size();
                continue;
            }
            attribute.value += c;
            if (quoted || !isXmlSpace(c)) keep = attribute.value.size();
        }
        attribute.value.resize(keep);
        skipSpaces();
        continues = false;
        if (i < text.size()) {
            if (text[i] == '+')
                continues = true;
            else if (text[i] != ',' && text[i] != ';')
                return std::nullopt;
            ++i;
            if (i == text.size()) return std::nullopt;
        }
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

// Attribute type names as OpenSSL knows them, plus those other producers write.
AsnObjectPtr attributeType(std::string type) {
    if (type.size() > 4 && (type.starts_with("OID.") || type.starts_with("oid."))) type.erase(0, 4);
    if (AsnObjectPtr known{OBJ_txt2obj(type.c_str(), 0)}) return known;
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<std::string_view, const char *> aliases[] = {
        {"cn", "CN"},
        {"c", "C"},
        {"o", "O"},
        {"ou", "OU"},
        {"l", "L"},
        {"st", "ST"},
        {"s", "ST"},
        {"street", "street"},
        {"dc", "DC"},
        {"uid", "UID"},
        {"e", "emailAddress"},
        {"email", "emailAddress"},
        {"emailaddress", "emailAddress"},
        {"serialnumber", "serialNumber"},
        {"t", "title"},
        {"title", "title"},
        {"g", "GN"},
        {"gn", "GN"},
        {"givenname", "GN"},
        {"surname", "SN"},
        {"organizationidentifier", "2.5.4.97"},
    };
    for (const auto &[alias, name] : aliases) {
        if (lower == alias) return AsnObjectPtr(OBJ_txt2obj(name, 0));
    }
    return nullptr;
}

// The name built from the attributes, in the order given or reversed (RFC 4514 writes the most
// specific attribute first, the certificate the other way round).
X509NamePtr buildName(const std::vector<NameAttribute> &attributes, bool reversed) {
    // RDNs are reversed as wholes; the attributes inside a multi-valued RDN keep their order.
    std::vector<std::vector<const NameAttribute *>> rdns;
    for (const auto &attribute : attributes) {
        if (!attribute.continuesRdn || rdns.empty()) rdns.emplace_back();
        rdns.back().push_back(&attribute);
    }
    if (reversed) std::reverse(rdns.begin(), rdns.end());
    X509NamePtr name(X509_NAME_new());
    if (!name) return nullptr;
    for (const auto &rdn : rdns) {
        for (std::size_t k = 0; k < rdn.size(); ++k) {
            const AsnObjectPtr type = attributeType(rdn[k]->type);
            if (!type || X509_NAME_add_entry_by_OBJ(name.get(), type.get(), MBSTRING_UTF8,
                                                    reinterpret_cast<const unsigned char *>(rdn[k]->value.data()),
                                                    static_cast<int>(rdn[k]->value.size()), -1, k == 0 ? 0 : -1) != 1) {
                (void)crypto::drainOpensslErrors("issuer name");
                return nullptr;
            }
        }
    }
    return name;
}

// A comparison of last resort for a text we cannot read as a name: both sides in RFC 2253 form,
// without spaces after separators and in lower case.
std::string normalisedNameText(std::string text) {
    std::string out;
    bool afterSeparator = true;
    for (const char c : text) {
        if (afterSeparator && c == ' ') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        afterSeparator = c == ',' || c == ';' || c == '+';
        if (c == ';') out.back() = ',';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string rfc2253(const X509_NAME *name) {
    std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Trimmed, runs of white space as one space, ASCII in lower case: what OpenSSL's name comparison
// ignores too.
std::string normalisedValue(std::string_view value) {
    std::string out;
    for (const char c : trimmed(std::string(value))) {
        if (isXmlSpace(c) && !out.empty() && out.back() == ' ') continue;
        out += isXmlSpace(c) ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Attribute by attribute, with values decoded as the certificate parser decodes them. OpenSSL
// reads a T.61 string as Latin-1, while the card issuers we meet write Turkish Latin-5 in it and
// producers of the issuer text (our own builder among them) decode it so.
bool attributesMatch(const std::vector<NameAttribute> &given, const X509_NAME *issuer) {
    unsigned char *der = nullptr;
    const int length = i2d_X509_NAME(const_cast<X509_NAME *>(issuer), &der);
    struct OpensslFree {
        void operator()(unsigned char *q) const noexcept { OPENSSL_free(q); }
    };
    const std::unique_ptr<unsigned char, OpensslFree> owner(der);
    if (length <= 0) return false;
    try {
        using Rdn = std::vector<std::pair<std::string, std::string>>;  // type OID, normalised value
        std::vector<Rdn> actual;
        for (const auto &rdn : asn1::children(asn1::decodeExact(core::ByteView(der, static_cast<std::size_t>(length))),
                                              asn1::tag::sequence)) {
            actual.emplace_back();
            for (const auto &attribute : asn1::children(rdn, asn1::tag::set)) {
                const auto parts = asn1::children(attribute, asn1::tag::sequence);
                if (parts.size() != 2) return false;
                actual.back().emplace_back(asn1::readOid(parts[0]),
                                           normalisedValue(x509::X509Parser::_decodeAsn1String(parts[1])));
            }
        }
        std::vector<Rdn> named;
        for (const auto &attribute : given) {
            const AsnObjectPtr type = attributeType(attribute.type);
            char oid[128];
            if (!type || OBJ_obj2txt(oid, sizeof oid, type.get(), 1) <= 0) return false;
            if (!attribute.continuesRdn || named.empty()) named.emplace_back();
            named.back().emplace_back(oid, normalisedValue(attribute.value));
        }
        return named == actual || std::equal(named.rbegin(), named.rend(), actual.begin(), actual.end());
    } catch (const asn1::DerError &) {
        return false;
    }
}

}  // namespace

bool nameTextMatches(std::string_view text, const X509_NAME *issuer) {
    if (const auto attributes = parseNameText(text)) {
        for (const bool reversed : {true, false}) {
            const X509NamePtr name = buildName(*attributes, reversed);
            if (name && X509_NAME_cmp(name.get(), issuer) == 0) return true;
        }
        if (attributesMatch(*attributes, issuer)) return true;
    }
    const std::string ours = rfc2253(issuer);
    return !ours.empty() && normalisedNameText(std::string(text)) == normalisedNameText(ours);
}

bool decimalSerialMatches(const std::string &text, const ASN1_INTEGER *serial) {
    BIGNUM *raw = nullptr;
    const int read = BN_dec2bn(&raw, text.c_str());
    crypto::BignumPtr given(raw);
    crypto::BignumPtr actual(ASN1_INTEGER_to_BN(serial, nullptr));
    return read > 0 && static_cast<std::size_t>(read) == text.size() && given && actual &&
           BN_cmp(given.get(), actual.get()) == 0;
}

// IssuerSerial of RFC 5035: SEQUENCE { issuer GeneralNames, serialNumber INTEGER, ... }. The issuer
// matches when one of its directory names is the certificate's issuer.
bool issuerSerialDerMatches(core::ByteView der, X509 *certificate) {
    try {
        const auto parts = asn1::children(asn1::decodeExact(der), asn1::tag::sequence);
        if (parts.size() < 2 || !parts[1].is(asn1::tag::integer)) return false;
        const unsigned char *p = parts[0].encoded.data();
        GeneralNamesPtr names(d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(parts[0].encoded.size())));
        p = parts[1].encoded.data();
        AsnIntegerPtr serial(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(parts[1].encoded.size())));
        if (!names || !serial) {
            (void)crypto::drainOpensslErrors("issuer serial");
            return false;
        }
        if (ASN1_INTEGER_cmp(serial.get(), X509_get0_serialNumber(certificate)) != 0) return false;
        for (int k = 0; k < sk_GENERAL_NAME_num(names.get()); ++k) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), k);
            if (name->type == GEN_DIRNAME &&
                X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(certificate)) == 0)
                return true;
        }
        return false;
    } catch (const asn1::DerError &) {
        return false;
    }
}

}  // namespace tavrel::xml
