// The signature algorithms we accept on certificates and CRLs, and DER-to-OpenSSL helpers shared
// by the chain and revocation code. Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <string>

#include <openssl/x509.h>

#include "core/bytes.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::x509 {

using crypto::parseX509;

// The dotted OID of an AlgorithmIdentifier ("" when absent).
std::string algorithmOid(const X509_ALGOR *algorithm);

// RSA PKCS#1 v1.5 or ECDSA with SHA-256/384/512; parameters of an RSA algorithm must be absent
// or NULL and those of ECDSA absent.
bool acceptedSignatureAlgorithm(const X509_ALGOR *algorithm);

}  // namespace tavrel::x509
