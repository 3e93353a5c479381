// The implementation of what key_value.hpp declares; it may use core, crypto, libxml2 and OpenSSL.
#include "xml/key_value.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "xml/xml_tree.hpp"

namespace tavrel::xml {
namespace {

// The elements of an EC key live in this namespace, while those of RSA and DSA keys are looked up
// under kDsigNs.
constexpr const char *kDsig11Ns = "http://www.w3.org/2009/xmldsig11#";

using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, crypto::OpensslDeleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, crypto::OpensslDeleter<OSSL_PARAM_free>>;
using Bignum = std::unique_ptr<BIGNUM, crypto::OpensslDeleter<BN_free>>;

// Looks at direct children only and returns the first match, so a repeated element is ignored and
// one nested deeper is not found.
xmlNode *child(xmlNode *parent, const char *ns, const char *name) {
    for (xmlNode *n = parent->children; n != nullptr; n = n->next) {
        if (isElement(n, ns, name)) return n;
    }
    return nullptr;
}

// Missing element, undecodable text and empty content all give none, so callers never push a
// zero-length value.
std::optional<core::Bytes> base64Of(xmlNode *parent, const char *ns, const char *name) {
    xmlNode *element = child(parent, ns, name);
    if (element == nullptr) return std::nullopt;
    std::string text;
    // XML producers often wrap Base64 over several lines, so white space is dropped before
    // decoding.
    for (const char c : textOf(element)) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
    }
    auto bytes = crypto::base64Decode(text);
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

// The SubjectPublicKeyInfo of a key made from `params` for `type`.
std::optional<core::Bytes> keyFrom(const char *type, OSSL_PARAM_BLD *build) {
    // This reads the values through the pointers pushed earlier, so the caller's integers, strings
    // and point must still be alive here.
    const Params params(OSSL_PARAM_BLD_to_param(build));
    std::unique_ptr<EVP_PKEY_CTX, crypto::OpensslDeleter<EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY *key = nullptr;
    // The checks short-circuit, so neither a null context nor null parameters reach OpenSSL.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        // OpenSSL's error queue outlives the call; an entry left behind could be mistaken for the
        // failure of a later operation.
        ERR_clear_error();
        return std::nullopt;
    }
    const crypto::EvpPkeyPtr owned(key);
    // With a null output this call only measures; the second call writes the DER into a buffer of
    // that size.
    const int length = i2d_PUBKEY(owned.get(), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    core::Bytes der(static_cast<std::size_t>(length));
    // i2d_PUBKEY advances the pointer it is given, so it gets a copy of the buffer's address.
    unsigned char *p = der.data();
    i2d_PUBKEY(owned.get(), &p);
    return der;
}

// Named integers (ds:CryptoBinary, big-endian) pushed as OpenSSL parameters; false when one is missing.
bool pushIntegers(OSSL_PARAM_BLD *build, xmlNode *parent, std::vector<Bignum> &keep,
                  std::initializer_list<std::pair<const char *, const char *>> fields) {
    for (const auto &[element, param] : fields) {
        const auto bytes = base64Of(parent, kDsigNs, element);
        if (!bytes) return false;
        // Big-endian bytes become one number: the exponent text "AQAB" decodes to 01 00 01, which
        // is 65537. The builder stores only a pointer to the BIGNUM, so `keep` must own it until
        // keyFrom has run.
        keep.emplace_back(BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), nullptr));
        if (!keep.back() || OSSL_PARAM_BLD_push_BN(build, param, keep.back().get()) != 1) return false;
    }
    return true;
}

}  // namespace

// The first kind found, in the order RSA, DSA, EC, decides the result: if its fields cannot be
// read, the others are not tried.
std::optional<core::Bytes> keyValuePublicKey(xmlNode *keyValue) {
    const ParamBuild build(OSSL_PARAM_BLD_new());
    if (!build) return std::nullopt;
    // Declared at this level so that the integers outlive the keyFrom calls below.
    std::vector<Bignum> keep;
    if (xmlNode *rsa = child(keyValue, kDsigNs, "RSAKeyValue")) {
        if (!pushIntegers(build.get(), rsa, keep,
                          {{"Modulus", OSSL_PKEY_PARAM_RSA_N}, {"Exponent", OSSL_PKEY_PARAM_RSA_E}}))
            return std::nullopt;
        return keyFrom("RSA", build.get());
    }
    if (xmlNode *dsa = child(keyValue, kDsigNs, "DSAKeyValue")) {
        if (!pushIntegers(build.get(), dsa, keep,
                          {{"P", OSSL_PKEY_PARAM_FFC_P},
                           {"Q", OSSL_PKEY_PARAM_FFC_Q},
                           {"G", OSSL_PKEY_PARAM_FFC_G},
                           {"Y", OSSL_PKEY_PARAM_PUB_KEY}}))
            return std::nullopt;
        return keyFrom("DSA", build.get());
    }
    if (xmlNode *ec = child(keyValue, kDsig11Ns, "ECKeyValue")) {
        xmlNode *curve = child(ec, kDsig11Ns, "NamedCurve");
        const auto point = base64Of(ec, kDsig11Ns, "PublicKey");
        const std::string oid = curve != nullptr ? attribute(curve, "URI").value_or("") : "";
        if (!oid.starts_with("urn:oid:") || !point) return std::nullopt;
        // Skips the eight characters of "urn:oid:": "urn:oid:1.2.840.10045.3.1.7" leaves
        // "1.2.840.10045.3.1.7", which OpenSSL knows as prime256v1. An unknown identifier gives
        // NID_undef, hence a null group.
        const int nid = OBJ_txt2nid(oid.substr(8).c_str());
        const char *group = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        // The group name is pushed with size 0, which makes OpenSSL take its length from the
        // terminator. The point goes in as encoded bytes and is interpreted only when keyFrom
        // builds the key.
        if (group == nullptr ||
            OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
            OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()) != 1) {
            ERR_clear_error();
            return std::nullopt;
        }
        return keyFrom("EC", build.get());
    }
    return std::nullopt;
}

}  // namespace tavrel::xml
