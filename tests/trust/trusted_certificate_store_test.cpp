// Loading the shipped trust anchors from folders of DER and PEM files.
#include "trust/trusted_certificate_store.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/executable_path.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::trust {
namespace {

using test::TestPki;

std::string derText(const std::string &name) {
    const auto &der = TestPki::shared().get(name).der;
    return std::string(der.begin(), der.end());
}
std::string pemText(const std::string &name) {
    return test::readFile(TestPki::shared().get(name).pemFile);
}
std::string withCrLf(const std::string &s) {
    std::string out;
    for (const char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
std::vector<std::string> namesOf(const std::vector<core::CertificateInfo> &list) {
    std::vector<std::string> out;
    for (const auto &c : list) out.push_back(c.subjectCN());
    return out;
}

class TrustedCertificateStoreTest : public ::testing::Test {
protected:
    void SetUp() override { TrustedCertificateStore::_resetCache(); }
    void TearDown() override { TrustedCertificateStore::_resetCache(); }
};

TEST_F(TrustedCertificateStoreTest, ReadsOneCertificateFromDerOrPem) {
    const auto der = TestPki::shared().get("root").der;
    const std::string pem = pemText("root");
    struct Case {
        const char *what;
        std::string input;
        bool gives;
    };
    const std::vector<Case> cases = {
        {"DER as it is", derText("root"), true},
        {"PEM with line feeds", pem, true},
        {"PEM with Windows line ends", withCrLf(pem), true},
        {"PEM with explanatory text around it", "subject=CN = Tavrel Test Root\n" + pem + "trailer\n", true},
        {"two certificates", pem + pemText("inter"), false},
        {"no boundary", "hello", false},
        {"begin without end", pem.substr(0, pem.find("-----END")), false},
        {"not Base64 inside", "-----BEGIN CERTIFICATE-----\nMII*\n-----END CERTIFICATE-----\n", false},
        {"not a SEQUENCE inside", "-----BEGIN CERTIFICATE-----\nAgEA\n-----END CERTIFICATE-----\n", false},
        {"other label", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n", false},
        {"not UTF-8", "\xff-----BEGIN CERTIFICATE-----", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = TrustedCertificateStore::_toDer(core::asBytes(c.input));
        EXPECT_EQ(out.has_value(), c.gives);
        if (c.gives && out) {
            EXPECT_EQ(*out, der);
        }
    }
}

TEST_F(TrustedCertificateStoreTest, LoadsCertificateFilesOfAFolder) {
    test::TempDir dir;
    test::writeFile(dir / "a-root.der", derText("root"));
    test::writeFile(dir / "b-inter.CER", withCrLf(pemText("inter")));
    test::writeFile(dir / "c-p256.crt", pemText("p256"));
    test::writeFile(dir / "d-rsa2048.pem", pemText("rsa2048"));  // not a certificate extension
    test::writeFile(dir / "e-broken.crt", "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n");
    test::writeFile(dir / "f-bundle.cer", pemText("p384") + pemText("p521"));
    std::filesystem::create_directory(dir / "sub.crt");
    test::writeFile(dir / "sub.crt" / "x.der", derText("tsa"));

    const auto list = TrustedCertificateStore::loadFromDirectory(dir.path());
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Tavrel Test Root", "Tavrel Test Intermediate", "Signer p256"}));
    for (const auto &c : list) EXPECT_EQ(c.tokenId, "trusted-store");
    EXPECT_EQ(list[0].derBytes, TestPki::shared().get("root").der);

    // A missing folder gives nothing and leaves the cache as the last folder loaded made it.
    EXPECT_TRUE(TrustedCertificateStore::loadFromDirectory(dir / "missing").empty());
    EXPECT_EQ(TrustedCertificateStore::loadFromAssets(), list);
}

TEST_F(TrustedCertificateStoreTest, TakesTheFirstFolderThatHoldsCertificates) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "first");
    test::writeFile(dir / "first" / "readme.txt", "no certificates here");
    std::filesystem::create_directories(dir / "second");
    test::writeFile(dir / "second" / "root.der", derText("root"));
    test::writeFile(dir / "second" / "inter.crt", pemText("inter"));
    std::filesystem::create_directories(dir / "third");
    test::writeFile(dir / "third" / "p256.der", derText("p256"));

    const std::vector<std::filesystem::path> folders{dir / "missing", dir / "first", dir / "second", dir / "third"};
    const auto list = TrustedCertificateStore::_loadFromFolders(folders);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Tavrel Test Intermediate", "Tavrel Test Root"}));
    // Loaded once per process: later calls do not look at the folders again.
    EXPECT_EQ(TrustedCertificateStore::_loadFromFolders({dir / "third"}), list);

    // Nothing anywhere is remembered too.
    TrustedCertificateStore::_resetCache();
    EXPECT_TRUE(TrustedCertificateStore::_loadFromFolders({dir / "first", dir / "missing"}).empty());
    EXPECT_TRUE(TrustedCertificateStore::_loadFromFolders({dir / "third"}).empty());
}

TEST_F(TrustedCertificateStoreTest, AnchorsComeFromTheAssetBundleFirst) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "certs");
    test::writeFile(dir / "certs" / "root.cer", derText("root"));
    const char *previous = std::getenv("TAVREL_ASSETS_DIR");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    test::setEnvironmentVariable("TAVREL_ASSETS_DIR", dir.path().string());

    const auto folders = TrustedCertificateStore::anchorFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], dir / "certs");
    EXPECT_EQ(folders[1], platform::executablePath().parent_path() / "assets" / "certs");
    EXPECT_EQ(folders[2], std::filesystem::current_path() / "assets" / "certs");
    EXPECT_EQ(namesOf(TrustedCertificateStore::loadFromAssets()), std::vector<std::string>{"Tavrel Test Root"});

    test::setEnvironmentVariable("TAVREL_ASSETS_DIR", saved);
}

}  // namespace
}  // namespace tavrel::trust
