// The implementation of what signature_algorithms.hpp declares;
// it may use core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#include "xml/signature_algorithms.hpp"

#include "crypto/digest.hpp"

namespace tavrel::xml {

std::optional<core::Bytes> certificateDigest(std::string_view method, core::ByteView der) {
    if (method == kSha1Digest) return crypto::sha1(der);
    for (const auto &entry : kDigestMethods) {
        if (entry.uri == method) return crypto::Hasher::digest(entry.hash, der);
    }
    return std::nullopt;
}

}  // namespace tavrel::xml
