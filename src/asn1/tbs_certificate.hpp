// The one walk over an X.509 TBSCertificate: its fields by position, an explicit version first or
// not. The certificate parser and the CMS writer both read certificates through it. Elements are
// views into the caller's buffer. Depends on core and the DER reader.
#pragma once

#include <optional>
#include <vector>

#include "asn1/der_reader.hpp"
#include "core/bytes.hpp"

namespace tavrel::asn1 {

struct TbsCertificate {
    Element serialNumber;
    Element issuer;
    // A certificate that ends early has none of these; what a caller cannot do without, it
    // asks for with required().
    std::optional<Element> validity;
    std::optional<Element> subject;
    std::optional<Element> subjectPublicKeyInfo;
    // What follows the SubjectPublicKeyInfo: unique identifiers, [3] extensions.
    std::vector<Element> rest;
};

enum class Trailing { refused, ignored };

// The TBSCertificate of the Certificate at the start of `der`. Throws DerError when it has no
// serial number or issuer, or (Trailing::refused) when bytes follow the certificate.
TbsCertificate readTbsCertificate(core::ByteView der, Trailing trailing);

// The field, or a DerError naming it ("missing subjectPublicKeyInfo").
Element required(const std::optional<Element> &field, const char *what);

}  // namespace tavrel::asn1
