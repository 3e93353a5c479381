// The implementation of what tbs_certificate.hpp declares; it may use core, crypto and OpenSSL.
#include "asn1/tbs_certificate.hpp"

namespace tavrel::asn1 {

TbsCertificate readTbsCertificate(core::ByteView der, Trailing trailing) {
    const auto outer = trailing == Trailing::refused ? decodeExact(der) : decodeFirst(der);
    const auto certificate = children(outer, tag::sequence);
    const auto fields = children(childAt(certificate, 0, "TBSCertificate"), tag::sequence);
    // The version is [0] EXPLICIT and left out for version 1.
    const std::size_t s = (!fields.empty() && fields[0].tag == 0xA0) ? 1 : 0;
    TbsCertificate tbs{childAt(fields, s, "serialNumber"), childAt(fields, s + 2, "issuer"), {}, {}, {}, {}};
    const auto at = [&](std::size_t i) { return i < fields.size() ? std::optional<Element>(fields[i]) : std::nullopt; };
    tbs.validity = at(s + 3);
    tbs.subject = at(s + 4);
    tbs.subjectPublicKeyInfo = at(s + 5);
    for (std::size_t i = s + 6; i < fields.size(); ++i) tbs.rest.push_back(fields[i]);
    return tbs;
}

Element required(const std::optional<Element> &field, const char *what) {
    std::vector<Element> list;
    if (field) list.push_back(*field);
    return childAt(list, 0, what);
}

}  // namespace tavrel::asn1
