// The implementation of what signature_algorithms.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/signature_algorithms.hpp"

namespace tavrel::xml {

std::optional<core::Bytes> certificateDigest(std::string_view method, core::ByteView der) {
    if (const auto digest = digestMethod(method)) return crypto::Hasher::digest(*digest, der);
    return std::nullopt;
}

}  // namespace tavrel::xml
