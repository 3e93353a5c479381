#include "cms/cms_verifier.hpp"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "asn1/openssl_util.hpp"
#include "cms/cms_oids.hpp"

namespace tavrel::cms {
namespace {

using asn1::Element;

constexpr const char *kKnownCurves[] = {"1.2.840.10045.3.1.7", "1.3.132.0.34", "1.3.132.0.35"};

struct PublicKeyInfo {
    Element spki;
    std::vector<Element> algorithm;  // OID and parameters
};

PublicKeyInfo readSpki(core::ByteView certificate) {
    const auto outer = asn1::children(asn1::decodeFirst(certificate), asn1::tag::sequence);
    const auto tbs = asn1::children(asn1::childAt(outer, 0, "TBSCertificate"), asn1::tag::sequence);
    const std::size_t s = (!tbs.empty() && tbs[0].tag == 0xA0) ? 1 : 0;
    PublicKeyInfo out{asn1::childAt(tbs, s + 5, "subjectPublicKeyInfo"), {}};
    const auto parts = asn1::children(out.spki, asn1::tag::sequence);
    out.algorithm = asn1::children(asn1::childAt(parts, 0, "algorithm"), asn1::tag::sequence);
    return out;
}

// OpenSSL reads the SubjectPublicKeyInfo itself; we have already checked its algorithm.
asn1::EvpPkeyPtr loadKey(const Element &spki) {
    const unsigned char *p = spki.encoded.data();
    return asn1::EvpPkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.encoded.size())));
}

// A failed check leaves entries in OpenSSL's queue; they must not surface in a later report.
bool finish(bool verdict) {
    if (!verdict) (void)asn1::drainOpensslErrors("signature check");
    return verdict;
}

}  // namespace

core::Bytes CmsVerifier::computeHash(core::ByteView data, core::HashAlgorithm hashAlgorithm) {
    return asn1::digest(digestName(hashAlgorithm), data);
}

bool CmsVerifier::verifyRsaSignature(core::HashAlgorithm hashAlgorithm, core::ByteView signature,
                                     core::ByteView message, core::ByteView certificate) noexcept {
    try {
        const auto info = readSpki(certificate);
        if (asn1::readOid(asn1::childAt(info.algorithm, 0, "algorithm OID")) != oids::rsaEncryption) return false;
        const auto key = loadKey(info.spki);
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return finish(false);

        asn1::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX *pctx = nullptr;  // owned by ctx
        if (!ctx ||
            EVP_DigestVerifyInit_ex(ctx.get(), &pctx, digestName(hashAlgorithm), nullptr, nullptr, key.get(),
                                    nullptr) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
            return finish(false);
        }
        return finish(EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) ==
                      1);
    } catch (const std::exception &) {
        return finish(false);
    }
}

bool CmsVerifier::verifyEcdsaSignature(core::ByteView derSignature, core::ByteView hash,
                                       core::ByteView certificate) noexcept {
    try {
        const auto info = readSpki(certificate);
        if (asn1::readOid(asn1::childAt(info.algorithm, 0, "algorithm OID")) != oids::ecPublicKey) return false;
        // Only named curves we know; explicit parameters are refused.
        if (info.algorithm.size() < 2 || !info.algorithm[1].is(asn1::tag::oid)) return false;
        const auto curve = asn1::readOid(info.algorithm[1]);
        if (std::find(std::begin(kKnownCurves), std::end(kKnownCurves), curve) == std::end(kKnownCurves)) return false;
        const auto key = loadKey(info.spki);
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return finish(false);

        // r and s are read by our DER rules and handed to OpenSSL in canonical form.
        const auto rs = asn1::children(asn1::decodeExact(derSignature), asn1::tag::sequence);
        if (rs.size() != 2) return false;
        const auto r = asn1::readInteger(rs[0]);
        const auto s = asn1::readInteger(rs[1]);
        if (r.isNegative() || s.isNegative()) return false;
        const auto canonical = asn1::der::sequence({asn1::der::integer(r), asn1::der::integer(s)});

        asn1::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return finish(false);
        return finish(EVP_PKEY_verify(ctx.get(), canonical.data(), canonical.size(), hash.data(), hash.size()) == 1);
    } catch (const std::exception &) {
        return finish(false);
    }
}

}  // namespace tavrel::cms
