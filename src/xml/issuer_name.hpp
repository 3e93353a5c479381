// The issuer name and serial number the signed properties give for the signing certificate,
// compared with the certificate: as RFC 4514 text (with the variants producers write) or as a DER
// IssuerSerial. Internal to the XML verifier. Depends on core, crypto and OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include <openssl/x509.h>

#include "core/bytes.hpp"

namespace tavrel::xml {

// Whether an X509IssuerName text names `issuer`.
bool nameTextMatches(std::string_view text, const X509_NAME *issuer);
// Whether an X509SerialNumber text (decimal) is `serial`.
bool decimalSerialMatches(const std::string &text, const ASN1_INTEGER *serial);
// IssuerSerial of RFC 5035 (IssuerSerialV2 of XAdES 1.4.1) against the certificate.
bool issuerSerialDerMatches(core::ByteView der, X509 *certificate);

}  // namespace tavrel::xml
