// The implementation of what signature_policy.hpp declares;
// it may use core, crypto, asn1 and OpenSSL.
#include "x509/signature_policy.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "x509/chain_validator.hpp"

namespace tavrel::x509 {

std::string algorithmOid(const X509_ALGOR *algorithm) {
    if (!algorithm) return {};
    const ASN1_OBJECT *object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (!object) return {};
    char buffer[128];
    // The last argument asks for the dotted number even where OpenSSL knows a name; the
    // comparisons in acceptedSignatureAlgorithm rely on digits.
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    // The result is the length the full text needs, so 128 or more means it was cut. An empty
    // string is returned instead of a shortened OID.
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool acceptedSignatureAlgorithm(const X509_ALGOR *algorithm) {
    const std::string oid = algorithmOid(algorithm);
    // An absent or unreadable OID arrives here as an empty string.
    if (!ChainValidator::_hashAlgFromSigOid(oid)) return false;
    int parameterType = V_ASN1_UNDEF;
    const void *parameter = nullptr;
    X509_ALGOR_get0(nullptr, &parameterType, &parameter, algorithm);
    if (oid.starts_with("1.2.840.10045")) return parameterType == V_ASN1_UNDEF;
    return parameterType == V_ASN1_UNDEF || parameterType == V_ASN1_NULL;
}

}  // namespace tavrel::x509
