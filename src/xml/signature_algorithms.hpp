// The algorithms of XML signatures, by exact URI: a near miss is an unknown algorithm, never a
// guess. Internal to the XML verifier. Depends on core and crypto.
#pragma once

#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::xml {

using core::HashAlgorithm;

// Algorithms, by exact URI: a near miss is an unknown algorithm, never a guess.

// SHA-1 is refused for reference digests and signature methods (collisions can be bought), and
// accepted only where a certificate is named by its digest: that certificate must also have made
// the signature, so a collision gains nothing there.
inline constexpr std::string_view kSha1Digest = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr std::string_view kSha1SignatureMethods[] = {
    "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1",
};

struct DigestMethodEntry {
    std::string_view uri;
    HashAlgorithm hash;
};
inline constexpr DigestMethodEntry kDigestMethods[] = {
    {"http://www.w3.org/2001/04/xmlenc#sha256", HashAlgorithm::sha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", HashAlgorithm::sha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", HashAlgorithm::sha512},
};

enum class Padding { pkcs1, pss, ecdsa };

struct SignatureMethod {
    HashAlgorithm hash;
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
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", {HashAlgorithm::sha256, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", {HashAlgorithm::sha384, Padding::ecdsa}},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", {HashAlgorithm::sha512, Padding::ecdsa}},
    // RSASSA-PSS with MGF1 of the same hash and a salt as long as the hash.
    {"http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1", {HashAlgorithm::sha256, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha384-rsa-MGF1", {HashAlgorithm::sha384, Padding::pss}},
    {"http://www.w3.org/2007/05/xmldsig-more#sha512-rsa-MGF1", {HashAlgorithm::sha512, Padding::pss}},
};

inline constexpr std::string_view kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr std::string_view kBase64 = "http://www.w3.org/2000/09/xmldsig#base64";

// The digest that names a certificate in the signed properties (SHA-1 allowed, see above); none for
// an unknown method.
std::optional<core::Bytes> certificateDigest(std::string_view method, core::ByteView der);

}  // namespace tavrel::xml
