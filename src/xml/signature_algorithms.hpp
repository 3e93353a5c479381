// The algorithms of XML signatures, by exact URI: a near miss is an unknown algorithm, never a
// guess. Internal to the XML verifier. Depends on core and crypto.
#pragma once

#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "crypto/digest.hpp"

namespace tavrel::xml {

using core::HashAlgorithm;
using DigestId = crypto::Digest::Id;

// Every digest and signature method that producers write and that we can compute is read, old ones
// included: whether a weak one (crypto::Digest::weak) still proves anything is the verdict's
// business, not the reader's.

struct DigestMethodEntry {
    std::string_view uri;
    DigestId hash;
};
inline constexpr DigestMethodEntry kDigestMethods[] = {
    {"http://www.w3.org/2001/04/xmlenc#sha256", DigestId::sha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", DigestId::sha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", DigestId::sha512},
    {"http://www.w3.org/2001/04/xmldsig-more#sha224", DigestId::sha224},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-224", DigestId::sha3_224},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-256", DigestId::sha3_256},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-384", DigestId::sha3_384},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-512", DigestId::sha3_512},
    {"http://www.w3.org/2000/09/xmldsig#sha1", DigestId::sha1},
    {"http://www.w3.org/2001/04/xmlenc#ripemd160", DigestId::ripemd160},
    {"http://www.w3.org/2001/04/xmldsig-more#md5", DigestId::md5},
};

// How the signature value is laid out: XML signatures carry ECDSA's and DSA's r and s side by
// side, each as long as the key's order.
enum class Padding { pkcs1, pss, ecdsa, dsa, eddsa };

struct SignatureMethod {
    crypto::Digest hash;
    Padding padding;
};

struct SignatureMethodEntry {
    std::string_view uri;
    SignatureMethod method;
};
inline constexpr SignatureMethodEntry kSignatureMethods[] = {
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", {HashAlgorithm::sha256, Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", {HashAlgorithm::sha384, Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", {HashAlgorithm::sha512, Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha224", {crypto::Digest(DigestId::sha224), Padding::pkcs1}},
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", {crypto::Digest(DigestId::sha1), Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-ripemd160", {crypto::Digest(DigestId::ripemd160), Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-md5", {crypto::Digest(DigestId::md5), Padding::pkcs1}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", {HashAlgorithm::sha256, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", {HashAlgorithm::sha384, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", {HashAlgorithm::sha512, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha224", {crypto::Digest(DigestId::sha224), Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1", {crypto::Digest(DigestId::sha1), Padding::ecdsa}},
    {"http://www.w3.org/2007/05/xmldsig-more#ecdsa-ripemd160", {crypto::Digest(DigestId::ripemd160), Padding::ecdsa}},
    {"http://www.w3.org/2021/04/xmldsig-more#ecdsa-sha3-224", {crypto::Digest(DigestId::sha3_224), Padding::ecdsa}},
    {"http://www.w3.org/2021/04/xmldsig-more#ecdsa-sha3-256", {crypto::Digest(DigestId::sha3_256), Padding::ecdsa}},
    {"http://www.w3.org/2021/04/xmldsig-more#ecdsa-sha3-384", {crypto::Digest(DigestId::sha3_384), Padding::ecdsa}},
    {"http://www.w3.org/2021/04/xmldsig-more#ecdsa-sha3-512", {crypto::Digest(DigestId::sha3_512), Padding::ecdsa}},
    {"http://www.w3.org/2000/09/xmldsig#dsa-sha1", {crypto::Digest(DigestId::sha1), Padding::dsa}},
    {"http://www.w3.org/2009/xmldsig11#dsa-sha256", {HashAlgorithm::sha256, Padding::dsa}},
    // RSASSA-PSS with MGF1 of the same hash and a salt as long as the hash.
    {"http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1", {HashAlgorithm::sha256, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha384-rsa-MGF1", {HashAlgorithm::sha384, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha512-rsa-MGF1", {HashAlgorithm::sha512, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha224-rsa-MGF1", {crypto::Digest(DigestId::sha224), Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha1-rsa-MGF1", {crypto::Digest(DigestId::sha1), Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-224-rsa-MGF1", {crypto::Digest(DigestId::sha3_224), Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-256-rsa-MGF1", {crypto::Digest(DigestId::sha3_256), Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-384-rsa-MGF1", {crypto::Digest(DigestId::sha3_384), Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-512-rsa-MGF1", {crypto::Digest(DigestId::sha3_512), Padding::pss}},
    // EdDSA signs the canonical SignedInfo itself; the digest is not used.
    {"http://www.w3.org/2021/04/xmldsig-more#eddsa-ed25519", {HashAlgorithm::sha512, Padding::eddsa}},
    {"http://www.w3.org/2021/04/xmldsig-more#eddsa-ed448", {HashAlgorithm::sha512, Padding::eddsa}},
};

inline constexpr std::string_view kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr std::string_view kBase64 = "http://www.w3.org/2000/09/xmldsig#base64";

// The digest a DigestMethod URI names; none for an unknown one.
inline std::optional<crypto::Digest> digestMethod(std::string_view uri) {
    for (const auto &entry : kDigestMethods) {
        if (entry.uri == uri) return crypto::Digest(entry.hash);
    }
    return std::nullopt;
}

// The digest that names a certificate in the signed properties; none for an unknown method.
std::optional<core::Bytes> certificateDigest(std::string_view method, core::ByteView der);

}  // namespace tavrel::xml
