// Reads the DER of an X.509 certificate into the shared CertificateInfo record: one-line names in
// encoded order, serial, validity, key algorithm and size, key usages, the qualified flag and the
// SHA-1 thumbprint. Only the outer structure must be sound; everything inside is read leniently,
// because tokens carry certificates from many issuers and one odd field must not hide a card.
// Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asn1/der_reader.hpp"
#include "core/bytes.hpp"
#include "core/models.hpp"
#include "core/result.hpp"

namespace tavrel::x509 {

class X509Parser {
public:
    // Fails (CertificateException) only when the outer structure cannot be read.
    static core::Result<core::CertificateInfo> parse(core::ByteView der, const std::string &tokenId,
                                                     core::ByteView keyId);

    // The pieces, public so that the name and string rules can be checked on their own.
    static std::string _oidToAttributeName(const std::string &oid);
    static std::string _oidToAlgorithmName(const std::string &oid);
    static std::string _parseDN(const asn1::Element &name);
    // The attributes of a Name in encoded order, as (short name, decoded value).
    static std::vector<std::pair<std::string, std::string>> _dnAttributes(const asn1::Element &name);
    static std::string _decodeAsn1String(const asn1::Element &value);
    static std::string _decodeT61(core::ByteView bytes);
    static std::string _decodeBmpString(core::ByteView bytes);
    // Unreadable times become the current time of `clock`.
    static core::DateTime _parseTime(const asn1::Element &time, const core::Clock &clock);
    static std::vector<std::string> _parseKeyUsage(const std::vector<asn1::Element> &extension);
};

}  // namespace tavrel::x509
