// The signature algorithms we accept on certificates and CRLs, and DER-to-OpenSSL helpers shared
// by the chain and revocation code.
#pragma once

#include <string>

#include <openssl/x509.h>

#include "asn1/openssl_util.hpp"
#include "core/bytes.hpp"

namespace tavrel::x509 {

using asn1::parseX509;

// The dotted OID of an AlgorithmIdentifier ("" when absent).
std::string algorithmOid(const X509_ALGOR *algorithm);

// RSA PKCS#1 v1.5 or ECDSA with SHA-256/384/512; parameters of an RSA algorithm must be absent
// or NULL and those of ECDSA absent.
bool acceptedSignatureAlgorithm(const X509_ALGOR *algorithm);

}  // namespace tavrel::x509
