// The maker's trust list against a real HTTPS server whose CA only the program's pinned bundle
// holds, with manifests signed by `tavrel-cli manifest sign`.
#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "support/maker_server.hpp"
#include "support/test_support.hpp"
#include "trust/trust_store_service.hpp"

namespace tavrel::trust {
namespace {

std::string sha256Hex(const std::string &bytes) {
    return crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(bytes)));
}

std::string der(const std::string &name) {
    const auto bytes = test::serverPkiCertificate(name);
    return std::string(bytes.begin(), bytes.end());
}

class TrustStoreServiceTest : public ::testing::Test {
protected:
    test::PinnedTestCa pinned;
    test::TempDir dir;
    test::MakerKeys keys = test::makeMakerKeys(dir.path());
    test::LocalMakerServer server;
    std::filesystem::path store = dir / "support" / "trusted";

    net::ManifestKeys manifestKeys() const { return {keys.hmacKey, keys.publicKeyRaw}; }
    TrustStoreService service() const { return TrustStoreService(server.host(), store, manifestKeys()); }

    // An entry for one of the test PKI's certificates, served at /certs/<fileName>.
    nlohmann::json entry(int id, const std::string &cert, const std::string &fileName) {
        server.put("/certs/" + fileName, der(cert));
        return {{"id", id},
                {"name", cert + " CA"},
                {"fileName", fileName},
                {"fingerprint", sha256Hex(der(cert))},
                {"size", der(cert).size()},
                {"notAfter", "2036-01-01T00:00:00Z"},
                {"url", server.url("/certs/" + fileName)}};
    }

    void publish(const nlohmann::json &content) {
        server.put("/trusted-certificates.php", test::signWithCli(TAVREL_CLI, content, keys, dir.path()).dump());
    }
    void publishList(const std::vector<nlohmann::json> &certificates) {
        publish({{"certificates", nlohmann::json(certificates)}});
    }
};

TEST_F(TrustStoreServiceTest, RefreshKeepsTheListedFilesAndVerificationTrustsExactlyThose) {
    publishList({entry(1, "ca", "ca.der"), entry(2, "rogue-ca", "rogue.der")});
    auto result = service().refresh();
    ASSERT_TRUE(result.isSuccess()) << result.exception().message();
    ASSERT_EQ(result.value().size(), 2u);
    EXPECT_EQ(result.value()[0].name, "ca CA");
    ASSERT_TRUE(result.value()[0].notAfter.has_value());
    EXPECT_EQ(test::readFile(store / "ca.der"), der("ca"));
    EXPECT_EQ(test::readFile(store / "rogue.der"), der("rogue-ca"));

    auto anchors = downloadedAnchors(store, manifestKeys());
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].tokenId, kTrustListSource);

    // A file changed after the list was verified is no longer trusted; nor is anything when the
    // kept list's signature no longer holds.
    test::writeFile(store / "rogue.der", der("ca"));
    EXPECT_EQ(downloadedAnchors(store, manifestKeys()).size(), 1u);
    net::ManifestKeys otherKeys = manifestKeys();
    otherKeys.hmacKey = std::string(64, 'a');
    EXPECT_TRUE(downloadedAnchors(store, otherKeys).empty());
}

// Our CA is in no system store: the request succeeds only through the pinned bundle.
TEST_F(TrustStoreServiceTest, WithoutThePinnedBundleTheServerIsNotTrusted) {
    publishList({});
    {
        test::TempDir emptyAssets;
        test::setEnvironmentVariable("TAVREL_ASSETS_DIR", emptyAssets.path().string());
        auto refused = service().fetchManifest();
        ASSERT_TRUE(refused.isFailure());
    }
    test::PinnedTestCa again;
    EXPECT_TRUE(service().fetchManifest().isSuccess());
}

TEST_F(TrustStoreServiceTest, CurrentFilesAreNotDownloadedAgainAndUnlistedFilesGo) {
    publishList({entry(1, "ca", "ca.der")});
    ASSERT_TRUE(service().refresh().isSuccess());
    test::writeFile(store / "stray.crt", "old");
    ASSERT_TRUE(service().refresh().isSuccess());
    EXPECT_EQ(server.hits("/certs/ca.der"), 1);
    EXPECT_FALSE(std::filesystem::exists(store / "stray.crt"));

    // Altered on disk: fetched again.
    test::writeFile(store / "ca.der", "tampered");
    ASSERT_TRUE(service().refresh().isSuccess());
    EXPECT_EQ(server.hits("/certs/ca.der"), 2);
    EXPECT_EQ(test::readFile(store / "ca.der"), der("ca"));
}

TEST_F(TrustStoreServiceTest, AnEmptyOrMissingListEmptiesTheFolder) {
    for (const auto &content :
         {nlohmann::json{{"certificates", nlohmann::json::array()}}, nlohmann::json{{"note", "nothing listed"}}}) {
        publishList({entry(1, "ca", "ca.der")});
        ASSERT_TRUE(service().refresh().isSuccess());
        publish(content);
        auto result = service().refresh();
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_TRUE(result.value().empty());
        EXPECT_TRUE(std::filesystem::is_empty(store)) << content.dump();
    }
}

TEST_F(TrustStoreServiceTest, AFingerprintMismatchKeepsTheOldFileAndStops) {
    publishList({entry(1, "ca", "ca.der")});
    ASSERT_TRUE(service().refresh().isSuccess());
    test::writeFile(store / "stray.crt", "kept while the refresh fails");

    auto changed = entry(1, "ca", "ca.der");
    changed["fingerprint"] = sha256Hex(der("rogue-ca"));
    publishList({changed, entry(2, "rogue-ca", "rogue.der")});
    auto result = service().refresh();
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.exception().message(), "Fingerprint mismatch for ca CA");
    EXPECT_EQ(test::readFile(store / "ca.der"), der("ca"));
    EXPECT_FALSE(std::filesystem::exists(store / "rogue.der"));
    EXPECT_TRUE(std::filesystem::exists(store / "stray.crt"));
}

TEST_F(TrustStoreServiceTest, AnUppercaseFingerprintMatches) {
    auto e = entry(1, "ca", "ca.der");
    std::string upper = e["fingerprint"];
    for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e["fingerprint"] = upper;
    publishList({e});
    ASSERT_TRUE(service().refresh().isSuccess());
    ASSERT_TRUE(service().refresh().isSuccess());
    EXPECT_EQ(server.hits("/certs/ca.der"), 1);
}

TEST_F(TrustStoreServiceTest, AFileNameThatIsNotPlainIsRefusedAndNothingIsWritten) {
    for (const std::string name : {"../x", "/etc/x", "C:x", ".", "..", "", "sub\\x", "sub/x"}) {
        auto e = entry(1, "ca", "ok.der");
        e["fileName"] = name;
        publishList({entry(2, "rogue-ca", "first.der"), e});
        auto result = service().refresh();
        ASSERT_TRUE(result.isFailure()) << name;
        EXPECT_NE(result.exception().message().find("plain file name"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "x"));
        EXPECT_FALSE(std::filesystem::exists(store / "sub"));
    }
}

TEST_F(TrustStoreServiceTest, OnlyTheMakersSignatureIsAccepted) {
    const nlohmann::json content = {{"certificates", nlohmann::json::array({entry(1, "ca", "ca.der")})}};
    const auto signedByMaker = test::signWithCli(TAVREL_CLI, content, keys, dir.path());
    test::TempDir otherDir;
    auto otherKeys = test::makeMakerKeys(otherDir.path());
    otherKeys.hmacKeyFile = keys.hmacKeyFile;  // the HMAC key every copy holds, another Ed25519 key
    const auto signedByOther = test::signWithCli(TAVREL_CLI, content, otherKeys, otherDir.path());
    auto hmacOnly = signedByMaker;
    hmacOnly.erase("signatureEd25519");
    hmacOnly.erase("signature");
    hmacOnly["signature"] = net::SignedResponse::hmacOf(hmacOnly, keys.hmacKey);
    auto altered = signedByMaker;
    altered["certificates"][0]["name"] = "renamed";

    struct Case {
        const char *what;
        nlohmann::json manifest;
        bool accepted;
    };
    for (const auto &c : {Case{"maker", signedByMaker, true}, Case{"another Ed25519 key", signedByOther, false},
                          Case{"HMAC only", hmacOnly, false}, Case{"altered", altered, false}}) {
        server.put("/trusted-certificates.php", c.manifest.dump());
        auto result = service().fetchManifest();
        EXPECT_EQ(result.isSuccess(), c.accepted) << c.what;
        if (!c.accepted && result.isFailure()) {
            EXPECT_EQ(result.exception().message(), "Signature mismatch on trusted-certificates manifest");
        }
    }
    // Checks without a public key take nothing at all: the HMAC key ships with every copy.
    for (const auto &m : {signedByMaker, hmacOnly}) {
        server.put("/trusted-certificates.php", m.dump());
        EXPECT_FALSE(TrustStoreService(server.host(), store, {keys.hmacKey, std::nullopt}).fetchManifest().isSuccess());
    }
}

TEST_F(TrustStoreServiceTest, ServerAndManifestFaultsAreReportedInWords) {
    server.put("/trusted-certificates.php", test::LocalMakerServer::Answer{500, "down for maintenance", true, {}});
    auto failed = service().fetchManifest();
    ASSERT_TRUE(failed.isFailure());
    EXPECT_EQ(failed.exception().message(), "HTTP 500: down for maintenance");

    auto e = entry(1, "ca", "ca.der");
    e["name"] = 5;
    publishList({e});
    failed = service().fetchManifest();
    ASSERT_TRUE(failed.isFailure());
    EXPECT_NE(failed.exception().message().find("\"name\""), std::string::npos);

    e = entry(1, "ca", "ca.der");
    e["url"] = server.url("/certs/missing.der");
    e["name"] = "Missing CA";
    publishList({e});
    failed = service().refresh();
    ASSERT_TRUE(failed.isFailure());
    EXPECT_EQ(failed.exception().message(), "Could not download Missing CA: HTTP 404");
}

}  // namespace
}  // namespace tavrel::trust
