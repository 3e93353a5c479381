// The long-term signing fixture: the PKI of support/long_term_pki.hpp (validation data that must be
// fetched from live responders, the signer on a SoftHSM2 token of its own) with the token's
// provider and the checks the tests share. Used by the tests that make long-term signatures and
// those that verify them.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/revocation_fetcher.hpp"
#include "net/tsa_client.hpp"
#include "signing/long_term_extension.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/local_servers.hpp"
#include "support/long_term_pki.hpp"
#include "support/test_support.hpp"
#include "verify/real_verification_provider.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::signing {

namespace fs = std::filesystem;

class LongTermSigningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::demoTokenAvailable()) return;
        // One token per suite that uses the fixture.
        static int suites = 0;
        tokenLabel = "Tavrel Long Term " + std::to_string(++suites);
        env = new test::LongTermPki(tokenLabel);
    }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }

    void SetUp() override {
        TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
        tokens = std::make_shared<pkcs11::Pkcs11TokenProvider>(test::demoToken().module);
        auto list = tokens->getAvailableTokens();
        ASSERT_TRUE(list.isSuccess()) << list.exception().message();
        for (const auto &t : list.value()) {
            if (t.label == tokenLabel) tokenId = t.id;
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
    // Signs at `level`, keeping each OCSP answer the validation data was gathered from as the
    // responder sent it.
    core::Result<core::SigningResult> signKeepingOcspAnswers(const test::LocalTsa &tsa, const fs::path &input,
                                                             core::SignatureType type, core::SignatureLevel level,
                                                             std::vector<std::string> &answers) const {
        auto p = provider(tsa);
        p.setValidationDataOptions({[] { return env->anchors; },
                                    [&answers](const std::string &url, const core::Bytes *ocspRequest,
                                               std::chrono::milliseconds timeout, std::size_t maxBytes) {
                                        auto body = net::fetchRevocationData(url, ocspRequest, timeout, maxBytes);
                                        if (body && ocspRequest != nullptr) answers.push_back(core::toString(*body));
                                        return body;
                                    }});
        return p.sign(request(input, type, level), core::SecureString("1234"));
    }
    // openssl's verdict on a detached CAdES signature of `content`, with the test PKI's root.
    static test::ProcessResult opensslCmsVerify(const fs::path &p7s, const fs::path &content) {
        return test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", p7s.string(),
                                 "-content", content.string(), "-CAfile", env->root.pemFile.string(), "-out",
                                 "/dev/null"});
    }
    static std::string opensslCmsPrint(const fs::path &p7s) {
        return test::runProcess({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", p7s.string()}).out;
    }
    // What `tavrel-cli extend` hands the extension: the test PKI's anchor and the local TSA.
    static LongTermContext extensionContext(const test::LocalTsa &tsa) {
        LongTermContext context;
        context.validation.anchors = [] { return env->anchors; };
        context.at = core::nowUtc();
        context.stamp = [url = tsa.url()](core::ByteView digest) {
            return net::TsaClient::requestTimestamp(digest, core::HashAlgorithm::sha256, url, std::nullopt,
                                                    std::nullopt);
        };
        return context;
    }
    // xmlsec1's verdict on the signature itself, with the path's intermediate as untrusted.
    static test::ProcessResult xmlsecVerify(const std::string &output) {
        return test::runProcess({"xmlsec1", "--verify", "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object",
                                 "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem",
                                 env->root.pemFile.string(), "--untrusted-pem", env->inter.pemFile.string(), output});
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

    static inline test::LongTermPki *env = nullptr;
    static inline std::string tokenLabel;
    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokens;
    std::string tokenId;
    core::CertificateInfo signer;
    test::TempDir dir;
};

}  // namespace tavrel::signing
