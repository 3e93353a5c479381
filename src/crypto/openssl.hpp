// Ownership of OpenSSL objects and the one place that turns OpenSSL's error queue into text.
// Every OpenSSL object in the tree lives in one of these unique_ptr types from the moment it is
// created, so no failure path can leak it. Depends on core only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/bytes.hpp"

namespace tavrel::crypto {

template <auto FreeFn>
struct OpensslDeleter {
    template <typename T>
    void operator()(T *p) const noexcept {
        FreeFn(p);
    }
};

using BignumPtr = std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OpensslDeleter<BN_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpensslDeleter<EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpensslDeleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpensslDeleter<X509_free>>;

// Empties OpenSSL's thread-local error queue and gives its entries as one line, prefixed by
// `what` ("what: reason; reason"). Called on every OpenSSL failure so that a stale entry never
// leaks into the next, unrelated error report.
std::string drainOpensslErrors(std::string_view what);

// The certificate in `der`; null when it is not exactly one DER certificate.
X509Ptr parseX509(core::ByteView der);

}  // namespace tavrel::crypto
