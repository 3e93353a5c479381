// The maker's commands and the update and trust-list commands as a person runs them: real
// tavrel-cli processes against the local HTTPS maker server.
#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "net/signed_response.hpp"
#include "platform/support_folder.hpp"
#include "support/maker_server.hpp"
#include "support/test_support.hpp"
#include "trust/trust_store_service.hpp"
#include "trust/user_anchor_store.hpp"

namespace tavrel::update {
namespace {

// Runs the command-line program as child processes and judges it by exit code, output and the
// files it leaves in its support folder. The commands of one test share settings and trusted
// certificates through that folder, which lies in the test's own temporary directory, so tests
// don't see each other's state. One test signs a manifest file and then alters it on disk; the
// other serves signed JSON from a local server, where the order counts: the server's address is
// set first, then the trust list is fetched, then signatures and updates are checked against it.
class MakerCliTest : public ::testing::Test {
protected:
    test::PinnedTestCa pinned;
    test::TempDir dir;
    // Declared after dir because members are initialised in order and the keys are made inside
    // that directory.
    test::MakerKeys keys = test::makeMakerKeys(dir.path());

    // Puts the program and its support folder before the command, so {"update", "check"} runs as
    // tavrel-cli --support-dir <dir>/support update check. Options placed first in args, such as
    // --json, therefore still come before the subcommand.
    test::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), {TAVREL_CLI, "--support-dir", (dir / "support").string()});
        return test::runProcess(args);
    }
};

TEST_F(MakerCliTest, ManifestVerifyPassesOnlyWhenEverySignatureChecks) {
    const auto file = dir / "m.json";
    test::writeFile(file, R"({"available": true, "latest": "2.0.0"})");
    auto r = cli({"manifest", "sign", file.string(), "--hmac-key", keys.hmacKeyFile.string(), "--ed25519-key",
                  keys.privateKey.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto keyText = test::readFile(keys.privateKey);
    // Skips the key file's first line and takes 20 characters of what follows; neither these nor
    // the HMAC key may turn up in the command's output or errors.
    const std::string secretLine = keyText.substr(keyText.find('\n') + 1, 20);
    EXPECT_EQ((r.out + r.err).find(keys.hmacKey), std::string::npos);
    EXPECT_EQ((r.out + r.err).find(secretLine), std::string::npos);
    // Signing rewrites the file in place, so this copy is the signed manifest from which both
    // altered versions below are made.
    const std::string signedText = test::readFile(file);

    const std::vector<std::string> both = {"--hmac-key", keys.hmacKeyFile.string(), "--ed25519-public-key",
                                           keys.publicKey.string()};
    const auto verify = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"manifest", "verify", file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args);
    };
    r = verify(both);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // This build's own HMAC key is another: the HMAC fails.
    r = verify({"--ed25519-public-key", keys.publicKey.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out;

    auto altered = nlohmann::json::parse(signedText);
    altered["latest"] = "9.0.0";
    // The old HMAC is removed before the new one is computed, as it is not part of what it signs.
    // The Ed25519 signature stays, made for "2.0.0" while the text now says "9.0.0", so the HMAC
    // is right and only the Ed25519 check can fail.
    altered.erase("signature");
    altered["signature"] = net::SignedResponse::hmacOf(altered, keys.hmacKey);
    test::writeFile(file, altered.dump());
    r = verify(both);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("signatureEd25519:        INVALID"), std::string::npos) << r.out;

    auto hmacOnly = nlohmann::json::parse(signedText);
    // Here the Ed25519 signature is gone altogether and the HMAC is made anew over the rest. A
    // correct HMAC must not make up for the missing signature.
    hmacOnly.erase("signatureEd25519");
    hmacOnly.erase("signature");
    hmacOnly["signature"] = net::SignedResponse::hmacOf(hmacOnly, keys.hmacKey);
    test::writeFile(file, hmacOnly.dump());
    EXPECT_EQ(verify(both).exitCode, 1);
    // Without the maker's public key named, the build's own is asked for: the HMAC alone never does.
    EXPECT_EQ(verify({"--hmac-key", keys.hmacKeyFile.string()}).exitCode, 1);
}

// The program's own keys: the server's manifests are made with its HMAC key and the private half
// of the build tree's throw-away maker key.
TEST_F(MakerCliTest, TrustRefreshAndUpdateCheckAskTheConfiguredServer) {
    if (std::string(TAVREL_TEST_MAKER_KEY).empty()) GTEST_SKIP() << "configured with the maker's own key";
    test::LocalMakerServer server;
    // Only the key file's content and the private key's path are replaced. keys.hmacKey and
    // keys.publicKey still belong to the generated keys and don't match what is signed in this
    // test.
    test::writeFile(keys.hmacKeyFile, std::string(net::SignedResponse::configuredKey()));
    keys.privateKey = TAVREL_TEST_MAKER_KEY;
    ASSERT_EQ(cli({"settings", "set", "makerServerHost", server.host()}).exitCode, 0);

    const auto ca = test::serverPkiCertificate("ca");
    const std::string der(ca.begin(), ca.end());
    server.put("/ca.der", der);
    // The fingerprint is the lowercase hex SHA-256 of the same bytes the server hands out at the
    // URL. The file name is independent of the URL: /ca.der is stored as root.der.
    const nlohmann::json list = {
        {"certificates",
         nlohmann::json::array(
             {{{"id", 7},
               {"name", "Test Root"},
               {"fileName", "root.der"},
               {"fingerprint", crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, ca))},
               {"url", server.url("/ca.der")}}})}};
    server.put("/trusted-certificates.php", test::signWithCli(TAVREL_CLI, list, keys, dir.path()).dump());
    // A signature by a certificate of the list's CA: not established before the list, trusted after.
    const auto content = dir / "note.txt";
    test::writeFile(content, "Signed under the maker's list.\n");
    const auto p7s = dir / "note.txt.p7s";
    ASSERT_EQ(test::runProcess({"openssl", "cms", "-sign", "-binary", "-in", content.string(), "-signer",
                                (test::serverPki() / "tsa.pem").string(), "-inkey",
                                (test::serverPki() / "tsa.key").string(), "-outform", "DER", "-out", p7s.string()})
                  .exitCode,
              0);
    // The starting point: without it, the trust seen after the refresh could have come from
    // somewhere else.
    EXPECT_NE(cli({"verify", p7s.string()}).out.find(", not trusted"), std::string::npos);
    auto r = cli({"trust", "refresh"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1 certificate(s)"), std::string::npos) << r.out;
    r = cli({"verify", p7s.string()});
    EXPECT_NE(r.out.find("Chain: complete, trusted"), std::string::npos) << r.out;
    EXPECT_EQ(test::readFile(dir / "support" / "trusted" / "root.der"), der);
    // Every verification now trusts the list's certificate beside the shipped and added anchors.
    platform::setSupportFolderOverride(dir / "support");
    const auto anchors = trust::trustedAnchors();
    platform::setSupportFolderOverride(std::nullopt);
    EXPECT_EQ(std::count_if(anchors.begin(), anchors.end(),
                            [&](const core::CertificateInfo &c) {
                                return c.tokenId == trust::kTrustListSource && c.derBytes == ca;
                            }),
              1);

    // The manifest says an update is available, but 0.0.9 is not newer than the running program,
    // so the version decides and not the flag.
    server.put("/updates.php",
               test::signWithCli(TAVREL_CLI, {{"available", true}, {"latest", "0.0.9"}}, keys, dir.path()).dump());
    r = cli({"update", "check"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Your app is up to date."), std::string::npos) << r.out;

    // The manifest is signed correctly, so the check reports the update; only the package's bytes
    // disagree with the 64 zeros given as its hash, and install must stop there.
    server.put("/package.zip", "not what was signed");
    server.put("/updates.php", test::signWithCli(TAVREL_CLI,
                                                 {{"available", true},
                                                  {"latest", "99.0.0"},
                                                  {"downloadUrl", server.url("/package.zip")},
                                                  {"sha256", std::string(64, '0')}},
                                                 keys, dir.path())
                                   .dump());
    r = cli({"--json", "update", "check"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole of standard output is parsed, so with --json nothing but the document may be
    // printed there.
    EXPECT_EQ(nlohmann::json::parse(r.out)["available"], true);
    r = cli({"update", "install"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("SHA-256 mismatch (expected 0000"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavrel::update
