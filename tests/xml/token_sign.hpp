// What a token returns for an XML signature, made with a test key: PKCS#1 v1.5 over the
// DigestInfo of the hash for RSA, raw r||s for EC.
#pragma once

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::test {

// Signs a hash the caller has already computed, through one OpenSSL key context. RSA output is
// returned as it is, while an EC signature is unpacked from DER into two halves of fixed width.
// The hash must have been made with the algorithm h, and the key remains the caller's.
inline core::Bytes tokenSign(EVP_PKEY *key, core::ByteView hash, core::HashAlgorithm h) {
    const EVP_MD *md = h == core::HashAlgorithm::sha256   ? EVP_sha256()
                       : h == core::HashAlgorithm::sha384 ? EVP_sha384()
                                                          : EVP_sha512();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
    if (!ec) EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    std::size_t length = 0;
    // With a null buffer this only reports the largest possible size. A DER-coded EC signature
    // often turns out shorter, so the buffer is cut to the real length after signing.
    EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size());
    core::Bytes sig(length);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &length, hash.data(), hash.size()) != 1) throw std::runtime_error("sign");
    sig.resize(length);
    if (!ec) return sig;
    const unsigned char *p = sig.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> der(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)),
                                                              ECDSA_SIG_free);
    // Rounds up to whole bytes: P-521 gives (521+7)/8 = 66, so 132 for both halves. The padded
    // writes below keep leading zeros, without which s would start at the wrong place.
    const int size = (EVP_PKEY_get_bits(key) + 7) / 8;
    core::Bytes raw(static_cast<std::size_t>(2 * size));
    BN_bn2binpad(ECDSA_SIG_get0_r(der.get()), raw.data(), size);
    BN_bn2binpad(ECDSA_SIG_get0_s(der.get()), raw.data() + size, size);
    return raw;
}

}  // namespace tavrel::test
