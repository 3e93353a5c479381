// Chain building against anchors and issuer signature checks, on certificates made by OpenSSL.
#include "x509/chain_validator.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::x509 {
namespace {

using test::TestPki;

core::CertificateInfo info(const core::Bytes &der) {
    auto parsed = X509Parser::parse(der, "trusted-store", {});
    EXPECT_TRUE(parsed.isSuccess());
    return parsed.value();
}

const core::Bytes &der(const std::string &name) {
    return TestPki::shared().get(name).der;
}

std::vector<std::string> subjectsOf(const ChainBuildResult &r) {
    std::vector<std::string> out;
    for (const auto &c : r.chain) out.push_back(c.info.subjectCN());
    return out;
}

core::Bytes derOf(X509 *cert) {
    unsigned char *p = nullptr;
    const int n = i2d_X509(cert, &p);
    core::Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

TEST(ChainValidatorTest, BuildsPathsToAnchors) {
    struct Case {
        const char *what;
        std::vector<std::string> intermediates;
        std::string signer;
        std::vector<std::string> trusted;
        std::vector<std::string> chain;
        bool complete;
        bool trustedResult;
        std::optional<std::string> anchor;
    };
    const std::vector<Case> cases = {
        {"issuer is an anchor",
         {},
         "p256",
         {"inter"},
         {"Signer p256", "Tavrel Test Intermediate"},
         true,
         true,
         "Tavrel Test Intermediate"},
        {"through an intermediate to the root",
         {"rsa2048", "inter"},
         "p256",
         {"root"},
         {"Signer p256", "Tavrel Test Intermediate", "Tavrel Test Root"},
         true,
         true,
         "Tavrel Test Root"},
        {"unknown root: complete but untrusted",
         {"inter", "root"},
         "p384",
         {"rsa2048"},
         {"Signer p384", "Tavrel Test Intermediate", "Tavrel Test Root"},
         true,
         false,
         std::nullopt},
        {"self-signed signer that is an anchor",
         {},
         "root",
         {"inter", "root"},
         {"Tavrel Test Root"},
         true,
         true,
         "Tavrel Test Root"},
        {"self-signed signer that is not", {}, "root", {"inter"}, {"Tavrel Test Root"}, true, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<core::Bytes> intermediates;
        for (const auto &n : c.intermediates) intermediates.push_back(der(n));
        std::vector<core::CertificateInfo> trusted;
        for (const auto &n : c.trusted) trusted.push_back(info(der(n)));
        const auto r = ChainValidator::buildChain(intermediates, der(c.signer), trusted);
        EXPECT_EQ(subjectsOf(r), c.chain);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.trusted, c.trustedResult);
        EXPECT_EQ(r.anchorName, c.anchor);
        EXPECT_TRUE(r.warnings.empty());
        EXPECT_EQ(r.chain.front().der, der(c.signer));
        EXPECT_EQ(r.chain.back().der, r.chain.back().info.derBytes);
    }
}

TEST(ChainValidatorTest, MissingIssuerAndUnreadableCertificatesBecomeWarnings) {
    const core::Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x00};
    const auto missing = ChainValidator::buildChain({garbage, der("rsa2048")}, der("p256"), {info(der("root"))});
    EXPECT_FALSE(missing.complete);
    EXPECT_FALSE(missing.trusted);
    ASSERT_EQ(missing.chain.size(), 1u);
    EXPECT_EQ(missing.warnings, std::vector<std::string>{"Issuer not found for: " + info(der("p256")).subject});

    const auto broken = ChainValidator::buildChain({der("inter")}, garbage, {info(der("root"))});
    EXPECT_TRUE(broken.chain.empty());
    EXPECT_FALSE(broken.complete);
    EXPECT_FALSE(broken.trusted);
    ASSERT_EQ(broken.warnings.size(), 1u);
    EXPECT_TRUE(broken.warnings[0].starts_with("Chain parse error: ")) << broken.warnings[0];
}

TEST(ChainValidatorTest, StopsAtIssuerLoops) {
    test::TempDir dir;
    TestPki pki(dir.path());
    auto caSpec = [](const std::string &cn) {
        test::CertSpec s;
        s.subject = {{"CN", V_ASN1_UTF8STRING, cn}};
        s.extensions = {{"basicConstraints", "critical,CA:TRUE"}};
        return s;
    };
    const auto keyA = test::generateKey(test::KeyKind::p256);
    const auto keyB = test::generateKey(test::KeyKind::p384);
    const auto seedB = pki.issue("seedB", caSpec("Loop B"), keyB.get(), nullptr);
    const auto a = pki.issue("loopA", caSpec("Loop A"), keyA.get(), &seedB);  // issued by "Loop B"
    const auto b = pki.issue("loopB", caSpec("Loop B"), keyB.get(), &a);      // issued by "Loop A"
    test::CertSpec leafSpec;
    leafSpec.subject = {{"CN", V_ASN1_UTF8STRING, "Loop Leaf"}};
    const auto leaf = pki.issue("loopLeaf", leafSpec, keyA.get(), &a);

    const auto r = ChainValidator::buildChain({a.der, b.der}, leaf.der, {info(der("root"))});
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"Loop Leaf", "Loop A", "Loop B"}));
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.trusted);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Loop detected at " + info(a.der).thumbprint + "."});
}

TEST(ChainValidatorTest, ChecksEachIssuerSignature) {
    // ECDSA (P-384 intermediate over a P-256 signer) and RSA (root over the intermediate) links.
    const auto r = ChainValidator::buildChain({der("inter")}, der("p256"), {info(der("root"))});
    ASSERT_EQ(r.chain.size(), 3u);
    EXPECT_EQ(ChainValidator::verifyChainSignatures(r.chain), (std::vector<bool>{true, true}));
    EXPECT_TRUE(ChainValidator::verifyChainSignatures({r.chain.back()}).empty());

    // Wrong issuer key, one changed signature byte, and not a certificate at all.
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(der("p256"), der("root")));
    auto tampered = der("rsa2048");
    tampered[tampered.size() - 5] ^= 0x01;
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(tampered, der("inter")));
    auto tamperedTbs = der("rsa2048");
    tamperedTbs[40] ^= 0x01;
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(tamperedTbs, der("inter")));
    EXPECT_FALSE(ChainValidator::verifyIssuerSignature(core::Bytes{0x30, 0x00}, der("inter")));
    EXPECT_TRUE(ChainValidator::verifyIssuerSignature(der("rsa2048"), der("inter")));
}

TEST(ChainValidatorTest, RefusesSha1AndOtherUnlistedSignatureAlgorithms) {
    const auto &pki = TestPki::shared();
    const auto &root = pki.get("root");
    for (const EVP_MD *md : {EVP_sha1(), EVP_sha224()}) {
        asn1::X509Ptr copy(X509_dup(pki.get("inter").cert.get()));
        ASSERT_GT(X509_sign(copy.get(), root.key.get(), md), 0);
        const auto resigned = derOf(copy.get());
        // OpenSSL itself accepts the signature; we do not accept the algorithm.
        EXPECT_EQ(X509_verify(copy.get(), root.key.get()), 1);
        EXPECT_FALSE(ChainValidator::verifyIssuerSignature(resigned, root.der));
    }
    EXPECT_EQ(ChainValidator::_hashAlgFromSigOid("1.2.840.10045.4.3.3"), core::HashAlgorithm::sha384);
    EXPECT_EQ(ChainValidator::_hashAlgFromSigOid("1.2.840.113549.1.1.13"), core::HashAlgorithm::sha512);
    EXPECT_EQ(ChainValidator::_hashAlgFromSigOid("1.2.840.113549.1.1.5"), std::nullopt);
}

}  // namespace
}  // namespace tavrel::x509
