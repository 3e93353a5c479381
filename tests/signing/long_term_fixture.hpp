// The long-term signing fixture: a root, an intermediate whose CRL the root publishes over HTTP,
// and a signer whose status the intermediate's OCSP responder (`openssl ocsp`) gives and whose
// issuer is published only at its caIssuers address. The signer's key lives on a SoftHSM2 token of
// its own. Shared by the tests that make long-term signatures and those that verify them.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/x509v3.h>

#include "signing/pkcs11_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/local_servers.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "verify/real_verification_provider.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::signing {

namespace fs = std::filesystem;

struct LongTermPki {
    test::TempDir dir;
    std::unique_ptr<test::TestPki> pki;
    test::TestCert root, inter, signer;
    std::map<std::string, std::string> routes;
    std::unique_ptr<test::LocalHttpServer> http;
    std::unique_ptr<test::OcspResponder> ocsp;
    std::vector<core::CertificateInfo> anchors;
    std::string tokenId;
    core::CertificateInfo signerInfo;
    std::string tokenLabel;  // one token per suite that uses the fixture
};

class LongTermSigningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)test::demoToken();
        env = new LongTermPki;
        env->pki = std::make_unique<test::TestPki>(env->dir.path() / "pki");
        auto &pki = *env->pki;
        env->http = std::make_unique<test::LocalHttpServer>([](const httplib::Request &req, httplib::Response &res) {
            const auto it = env->routes.find(req.path);
            res.status = it == env->routes.end() ? 404 : 200;
            if (it != env->routes.end()) res.set_content(it->second, "application/octet-stream");
        });
        const auto rootKey = test::generateKey(test::KeyKind::rsa2048);
        test::CertSpec ca;
        ca.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, "Long Term Root"}};
        ca.extensions = {{"basicConstraints", "critical,CA:TRUE"},
                         {"keyUsage", "critical,keyCertSign,cRLSign"},
                         {"subjectKeyIdentifier", "hash"}};
        env->root = pki.issue("lt-root", ca, rootKey.get(), nullptr);

        const auto interKey = test::generateKey(test::KeyKind::p256);
        ca.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, "Long Term Sub CA"}};
        ca.extensions.emplace_back("authorityKeyIdentifier", "keyid");
        ca.extensions.emplace_back("crlDistributionPoints", "URI:" + env->http->url("/root.crl"));
        env->inter = pki.issue("lt-inter", ca, interKey.get(), &env->root);
        env->routes["/root.crl"] = core::toString(test::makeCrl(env->root, env->root.key.get(), EVP_sha256(), {0x77}));
        env->routes["/inter.der"] = core::toString(env->inter.der);

        const auto index = env->dir.path() / "index.txt";
        test::writeFile(index, "V\t491231235959Z\t\t1001\tunknown\t/CN=Long Term Signer\n");
        env->ocsp = std::make_unique<test::OcspResponder>(env->dir.path(), "inter", index, env->inter.pemFile,
                                                          env->inter.pemFile, env->inter.keyFile);

        const auto signerKey = test::generateKey(test::KeyKind::p256);
        test::CertSpec leaf;
        leaf.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"}, {"CN", V_ASN1_UTF8STRING, "Long Term Signer"}};
        leaf.serial = {0x10, 0x01};
        leaf.extensions = {
            {"basicConstraints", "critical,CA:FALSE"},
            {"keyUsage", "critical,digitalSignature,nonRepudiation"},
            {"authorityKeyIdentifier", "keyid"},
            {"authorityInfoAccess", "OCSP;URI:" + env->ocsp->url() + ",caIssuers;URI:" + env->http->url("/inter.der")}};
        env->signer = pki.issue("lt-signer", leaf, signerKey.get(), &env->inter);
        static int suites = 0;
        env->tokenLabel = "Tavrel Long Term " + std::to_string(++suites);
        test::importToken(env->tokenLabel, "1234", env->signer.keyFile, env->signer.derFile);
        pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();

        auto anchor = x509::X509Parser::parse(env->root.der, "", {});
        if (anchor.isFailure()) throw std::runtime_error(anchor.exception().message());
        env->anchors = {anchor.value()};
    }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }

    void SetUp() override {
        tokens = std::make_shared<pkcs11::Pkcs11TokenProvider>(test::demoToken().module);
        auto list = tokens->getAvailableTokens();
        ASSERT_TRUE(list.isSuccess()) << list.exception().message();
        for (const auto &t : list.value()) {
            if (t.label == env->tokenLabel) tokenId = t.id;
        }
        ASSERT_FALSE(tokenId.empty());
        auto certs = tokens->getCertificates(tokenId);
        ASSERT_TRUE(certs.isSuccess() && certs.value().size() == 1);
        signer = certs.value()[0];
    }

    Pkcs11SigningProvider provider(const test::LocalTsa &tsa) const {
        return Pkcs11SigningProvider(tokens, {tsa.url(), std::nullopt, std::nullopt, [] { return env->anchors; }});
    }

    // A request for `input`, signed as `type` at `level`.
    core::SigningRequest request(const fs::path &input, core::SignatureType type, core::SignatureLevel level) const {
        core::SigningRequest r;
        r.filePath = input.string();
        r.fileName = input.filename().string();
        r.certificate = signer;
        r.signatureType = type;
        r.signatureLevel = level;
        return r;
    }
    // Every responder is gone: whatever is asked gets no answer.
    static x509::RevocationFetcher silentResponders() {
        return [](const std::string &, const core::Bytes *, std::chrono::milliseconds, std::size_t) {
            return std::optional<core::Bytes>();
        };
    }
    // The verifier with the responders silent, revocation required and the clock at `at`.
    core::VerificationResult verifyOffline(const fs::path &file, std::optional<fs::path> signature,
                                           core::SignatureType type, core::DateTime at = core::nowUtc(),
                                           bool requireRevocation = true) {
        test::ManualClock clock(at);
        auto trusted = env->anchors;
        trusted.push_back(x509::X509Parser::parse(test::serverPkiCertificate("ca"), "", {}).value());
        verify::VerificationOptions options;
        options.trustedCertificates = [&] { return trusted; };
        options.revocation.fetcher = silentResponders();
        options.revocation.clock = &clock;
        options.requireRevocation = requireRevocation;
        options.clock = &clock;
        core::VerificationRequest request{file.string(), std::nullopt, type};
        if (signature) request.signatureFilePath = signature->string();
        auto result = verify::RealVerificationProvider(options).verify(request);
        if (result.isFailure()) throw std::runtime_error(result.exception().message());
        return result.value();
    }

    // A copy of one of the test PDFs in the test's folder.
    fs::path pdfCopy(const std::string &name) const {
        const auto input = dir / name;
        fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / name, input, fs::copy_options::overwrite_existing);
        return input;
    }

    static inline LongTermPki *env = nullptr;
    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokens;
    std::string tokenId;
    core::CertificateInfo signer;
    test::TempDir dir;
};

}  // namespace tavrel::signing
