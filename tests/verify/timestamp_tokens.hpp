// Timestamp tokens for verification tests, made outside our code: by `openssl ts -reply` for a
// TSA that OpenSSL accepts, and by OpenSSL's CMS API for TSA certificates that `openssl ts` refuses
// to sign with (the verifier must refuse them too). `openssl ts -verify` is the second opinion.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/x509.h>

#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "core/bytes.hpp"
#include "crypto/encoding.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

struct OpensslFree {
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(ASN1_OBJECT *p) const { ASN1_OBJECT_free(p); }
    void operator()(ESS_SIGNING_CERT_V2 *p) const { ESS_SIGNING_CERT_V2_free(p); }
};
template <typename T>
using OpensslPtr = std::unique_ptr<T, OpensslFree>;

inline const char *opensslDigestOption(core::HashAlgorithm hash) {
    switch (core::position(hash)) {
        case 1: return "-sha384";
        case 2: return "-sha512";
        default: return "-sha256";
    }
}

inline core::Bytes derOf(CMS_ContentInfo *signedData) {
    unsigned char *der = nullptr;
    const int length = i2d_CMS_ContentInfo(signedData, &der);
    if (length <= 0) throw std::runtime_error("i2d_CMS_ContentInfo");
    core::Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// A token over `digest` (the hash by `hash` of what it covers) from `openssl ts -reply` signed by
// the certificate and key in the given PEM files, carrying that certificate when asked to.
inline core::Bytes opensslTimestamp(const std::filesystem::path &work, core::ByteView digest, core::HashAlgorithm hash,
                                    const std::filesystem::path &tsaPem, const std::filesystem::path &tsaKey,
                                    bool withCertificate = true) {
    std::filesystem::create_directories(work);
    writeFile(work / "serial", "01\n");
    writeFile(work / "tsa.cnf", "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " + (work / "serial").string() +
                                    "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\n"
                                    "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                                    "ess_cert_id_alg = sha256\ness_cert_id_chain = no\n");
    std::vector<std::string> args{"openssl",
                                  "ts",
                                  "-query",
                                  "-digest",
                                  crypto::toHexLower(digest),
                                  opensslDigestOption(hash),
                                  "-out",
                                  (work / "q.tsq").string()};
    if (withCertificate) args.emplace_back("-cert");  // asks the TSA to carry its certificate
    const auto query = runProcess(args);
    if (query.exitCode != 0) throw std::runtime_error("openssl ts -query: " + query.err);
    const auto reply = runProcess({"openssl", "ts", "-reply", "-config", (work / "tsa.cnf").string(), "-queryfile",
                                   (work / "q.tsq").string(), "-signer", tsaPem.string(), "-inkey", tsaKey.string(),
                                   "-token_out", "-out", (work / "token.der").string()});
    if (reply.exitCode != 0) throw std::runtime_error("openssl ts -reply: " + reply.err);
    return core::toBytes(readFile(work / "token.der"));
}

// Whether `openssl ts -verify` accepts the token over `digest`, anchored at `caFile`.
inline bool opensslAccepts(const std::filesystem::path &work, core::ByteView token, core::ByteView digest,
                           const std::filesystem::path &caFile, const std::filesystem::path &untrusted) {
    writeFile(work / "check.der", std::string(token.begin(), token.end()));
    const auto r = runProcess({"openssl", "ts", "-verify", "-digest", crypto::toHexLower(digest), "-in",
                               (work / "check.der").string(), "-token_in", "-CAfile", caFile.string(), "-untrusted",
                               untrusted.string()});
    return r.exitCode == 0;
}

// The TSTInfo of `token` signed again by `tsa` through the CMS API, with the ESS signing-certificate
// attribute a TSA adds: a token as such a certificate would make it.
inline core::Bytes resignedToken(core::ByteView token, const TestCert &tsa) {
    const auto tstInfo = *cms::CmsParser::parse(token).encapsulatedContent;
    OpensslPtr<BIO> in(BIO_new_mem_buf(tstInfo.data(), static_cast<int>(tstInfo.size())));
    OpensslPtr<CMS_ContentInfo> signedData(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    OpensslPtr<ASN1_OBJECT> type(OBJ_txt2obj("1.2.840.113549.1.9.16.1.4", 1));
    if (!in || !signedData || !type || CMS_set1_eContentType(signedData.get(), type.get()) != 1)
        throw std::runtime_error("CMS setup");
    CMS_SignerInfo *signer =
        CMS_add1_signer(signedData.get(), tsa.cert.get(), tsa.key.get(), EVP_sha256(), CMS_PARTIAL | CMS_BINARY);
    OpensslPtr<ESS_SIGNING_CERT_V2> essCert(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), tsa.cert.get(), nullptr, 0));
    if (signer == nullptr || !essCert) throw std::runtime_error("CMS signer");
    unsigned char *essDer = nullptr;
    const int essLength = i2d_ESS_SIGNING_CERT_V2(essCert.get(), &essDer);
    const int added =
        CMS_signed_add1_attr_by_NID(signer, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, essDer, essLength);
    OPENSSL_free(essDer);
    if (added != 1 || CMS_final(signedData.get(), in.get(), nullptr, CMS_BINARY) != 1)
        throw std::runtime_error("CMS final");
    return derOf(signedData.get());
}

// A detached CAdES signature of `content` by the test PKI's RSA signer (with its intermediate),
// with the token that `tokenFor` makes from the signature value as its signature-time-stamp
// attribute.
inline core::Bytes timestampedSignature(const std::string &content,
                                        const std::function<core::Bytes(core::ByteView)> &tokenFor) {
    const auto &pki = TestPki::shared();
    OpensslPtr<BIO> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    STACK_OF(X509) *chain = sk_X509_new_null();
    sk_X509_push(chain, pki.get("inter").cert.get());
    OpensslPtr<CMS_ContentInfo> signedData(CMS_sign(pki.get("rsa2048").cert.get(), pki.get("rsa2048").key.get(), chain,
                                                    in.get(), CMS_DETACHED | CMS_BINARY));
    sk_X509_free(chain);
    if (!signedData) throw std::runtime_error("CMS_sign");
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(signedData.get()), 0);
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(signer);
    const auto token = tokenFor(core::ByteView(ASN1_STRING_get0_data(value), ASN1_STRING_length(value)));
    if (CMS_unsigned_add1_attr_by_txt(signer, "1.2.840.113549.1.9.16.2.14", V_ASN1_SEQUENCE, token.data(),
                                      static_cast<int>(token.size())) != 1)
        throw std::runtime_error("timestamp attribute");
    return derOf(signedData.get());
}

}  // namespace tavrel::test
