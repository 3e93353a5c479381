// The anchors a person adds: every certificate of DER and PEM files, bundles included, kept one
// per file in their own folder.
#include "trust/user_anchor_store.hpp"

#include <gtest/gtest.h>

#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::trust {
namespace {

using test::TestPki;

std::string pemText(const std::string &name) {
    return test::readFile(TestPki::shared().get(name).pemFile);
}

TEST(UserAnchors, EveryCertificateOfAFile) {
    const auto &root = TestPki::shared().get("root").der;
    const auto &inter = TestPki::shared().get("inter").der;
    const std::string derRoot(root.begin(), root.end());
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<core::Bytes> certificates;
    };
    const std::vector<Case> cases = {
        {"DER", derRoot, {root}},
        {"one PEM", pemText("root"), {root}},
        {"a bundle with text around and between",
         "Intermediate:\n" + pemText("inter") + "\nRoot:\n" + pemText("root") + "end\n",
         {inter, root}},
        {"a bundle whose second block is cut off", pemText("inter") + pemText("root").substr(0, 200), {inter}},
        {"a private key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", {}},
        {"text", "not a certificate", {}},
        {"nothing", "", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(certificatesFromFile(core::asBytes(c.bytes)), c.certificates) << c.what;
    }
}

TEST(UserAnchors, AddedOncePerCertificateAndRemovedByNameOrThumbprint) {
    const test::TempDir dir;
    const UserAnchorStore store(dir / "anchors");
    test::writeFile(dir / "bundle.pem", pemText("inter") + pemText("root"));
    auto added = store.add(dir / "bundle.pem");
    ASSERT_TRUE(added.isSuccess()) << added.exception().message();
    ASSERT_EQ(added.value().size(), 2u);
    EXPECT_EQ(added.value()[0].name, "tavrel-test-intermediate");
    EXPECT_EQ(added.value()[1].name, "tavrel-test-root");
    EXPECT_TRUE(store.add(TestPki::shared().get("root").derFile).value().empty());
    EXPECT_EQ(store.list().size(), 2u);
    for (const auto &a : store.list()) EXPECT_EQ(a.certificate.tokenId, kUserAnchorSource);

    const auto rootThumbprint = store.list()[1].certificate.thumbprint;
    EXPECT_EQ(store.remove("tavrel-test-intermediate").value().name, "tavrel-test-intermediate");
    EXPECT_EQ(store.remove(rootThumbprint).value().certificate.thumbprint, rootThumbprint);
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(store.remove("tavrel-test-root").isSuccess());

    test::writeFile(dir / "notes.pem", "no certificate here");
    const auto refused = store.add(dir / "notes.pem");
    ASSERT_FALSE(refused.isSuccess());
    EXPECT_NE(refused.exception().message().find("holds no certificate"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::trust
