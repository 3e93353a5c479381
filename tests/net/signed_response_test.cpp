/*
 * Tests how JSON manifests are signed and checked. A manifest is brought into a canonical text
 * form, which an Ed25519 key signs first; an HMAC over the result, Ed25519 member included, is
 * added last. Checking removes the signature members again and recomputes over the same form, so
 * both sides must agree on it byte for byte. The openssl command line serves as an independent
 * second implementation, and must be installed for several of these tests.
 */
#include <gtest/gtest.h>

#include "crypto/encoding.hpp"
#include "net/signed_response.hpp"
#include "support/test_support.hpp"

namespace tavrel::net {
namespace {

using Json = nlohmann::json;

TEST(SignedResponse, CanonicalJsonTable) {
    struct Row {
        std::string input, canonical;
    };
    // Members are sorted at each depth, array order is kept and spaces go. The last row is where
    // two orders differ: in UTF-8 the bytes EF < F0 put U+FF5E first, while in UTF-16 0xD83D <
    // 0xFF5E puts it second. Sorting keys as plain byte strings would therefore fail here.
    const Row rows[] = {
        {R"({"b":1,"a":[{"d":true,"c":null}]})", R"({"a":[{"c":null,"d":true}],"b":1})"},
        {R"({"a":1,"B":2})", R"({"B":2,"a":1})"},  // code-unit order: "B" < "a"
        {R"({ "x" : "line\nbreak \"q\" ş", "n": -12, "f": 1.5, "e": {} , "l": [] })",
         R"({"e":{},"f":1.5,"l":[],"n":-12,"x":"line\nbreak \"q\" ş"})"},
        // U+FF5E sorts after U+1F600 in UTF-16 (the latter starts with a surrogate, 0xD83D).
        {"{\"\xEF\xBD\x9E\":1,\"\xF0\x9F\x98\x80\":2}", "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\x9E\":1}"},
    };
    for (const auto &row : rows) EXPECT_EQ(SignedResponse::canonicalJson(Json::parse(row.input)), row.canonical);
}

TEST(SignedResponse, HmacAgreesWithOpenssl) {
    const Json manifest = Json::parse(R"({"version":"1.2.0","files":[{"name":"a.cer","sha256":"00ff"}]})");
    const std::string key = std::string(SignedResponse::configuredKey());
    ASSERT_EQ(key.size(), 64u);
    test::TempDir dir;
    test::writeFile(dir / "canonical", SignedResponse::canonicalJson(manifest));
    // The key goes in as its 64 characters, not as bytes decoded from hex, and the file holds the
    // canonical text without an added newline.
    const auto r = test::runProcess({"openssl", "dgst", "-sha256", "-hmac", key, (dir / "canonical").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // openssl prints a label, a space and the digest, so the text after the last space is
    // compared, with its newline.
    EXPECT_EQ(r.out.substr(r.out.rfind(' ') + 1), SignedResponse::hmacOf(manifest) + "\n");
}

TEST(SignedResponse, VerifyAcceptsOnlyTheExactSignature) {
    Json manifest = Json::parse(R"({"certificates":[{"name":"Root","url":"https://x/r.cer"}],"generated":"2026"})");
    // Computed before the member exists, so verify() has to leave "signature" out when it
    // recomputes.
    manifest["signature"] = SignedResponse::hmacOf(manifest);
    const Json original = manifest;
    EXPECT_TRUE(SignedResponse::verify(manifest));
    EXPECT_EQ(manifest, original);  // the caller's map keeps its signature

    Json upper = manifest;
    auto sig = upper["signature"].get<std::string>();
    for (auto &c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["signature"] = sig;
    // Upper-case hex stands for the same bytes but is refused: the text itself must match.
    EXPECT_FALSE(SignedResponse::verify(upper));

    Json tampered = manifest;
    tampered["generated"] = "2027";
    EXPECT_FALSE(SignedResponse::verify(tampered));
    Json shortSig = manifest;
    shortSig["signature"] = sig.substr(1);
    EXPECT_FALSE(SignedResponse::verify(shortSig));
    Json unsigned_ = manifest;
    unsigned_.erase("signature");
    EXPECT_FALSE(SignedResponse::verify(unsigned_));
    EXPECT_FALSE(SignedResponse::verify(manifest, "another key"));
}

// The maker's Ed25519 signature, checked by OpenSSL's own command line over the canonical form
// without both signature members; the HMAC, made last, covers the Ed25519 member.
TEST(SignedResponse, Ed25519SignatureIsMadeFirstAndTheHmacCoversIt) {
    test::TempDir dir;
    const auto key = dir / "maker.pem";
    const auto pub = dir / "maker.pub.pem";
    ASSERT_EQ(test::runProcess({"openssl", "genpkey", "-algorithm", "ED25519", "-out", key.string()}).exitCode, 0);
    ASSERT_EQ(test::runProcess({"openssl", "pkey", "-in", key.string(), "-pubout", "-out", pub.string()}).exitCode, 0);
    const std::string hmacKey(64, 'c');
    // The content arrives with an old signature, which sign() must replace and keep out of what it
    // signs.
    const Json content = Json::parse(R"({"available":true,"latest":"2.0.0","signature":"stale"})");
    auto made = SignedResponse::sign(content, hmacKey, test::readFile(key));
    ASSERT_TRUE(made.isSuccess()) << made.exception().message();
    const Json manifest = made.value();

    // Rebuilds the text the Ed25519 key signed, without either signature member.
    Json bare = manifest;
    bare.erase("signature");
    bare.erase("signatureEd25519");
    test::writeFile(dir / "canonical", SignedResponse::canonicalJson(bare));
    const auto signature = crypto::fromHex(manifest["signatureEd25519"].get<std::string>());
    ASSERT_TRUE(signature.has_value());
    test::writeFile(dir / "sig", std::string(signature->begin(), signature->end()));
    // Ed25519 signs the message itself rather than a digest of it, hence -rawin.
    const auto r = test::runProcess({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub.string(), "-rawin", "-in",
                                     (dir / "canonical").string(), "-sigfile", (dir / "sig").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    Json withoutHmac = manifest;
    withoutHmac.erase("signature");
    EXPECT_EQ(manifest["signature"], SignedResponse::hmacOf(withoutHmac, hmacKey));
    EXPECT_TRUE(SignedResponse::verify(manifest, hmacKey));

    const auto publicKey = SignedResponse::ed25519PublicKeyFromPem(test::readFile(pub));
    ASSERT_TRUE(publicKey.has_value());
    // A private key file gives the same public key as the public file made from it.
    EXPECT_EQ(SignedResponse::ed25519PublicKeyFromPem(test::readFile(key)), publicKey);
    const ManifestKeys keys{hmacKey, publicKey};
    EXPECT_TRUE(keys.accepts(manifest));

    struct Case {
        const char *what;
        Json manifest;
    };
    Json changed = manifest;
    changed["latest"] = "9.9.9";
    // Remakes the HMAC over the altered content, leaving out the old one since it never covers
    // itself. The HMAC check then passes, as asserted below, so the refusal by accepts() must come
    // from the Ed25519 signature.
    changed["signature"] = SignedResponse::hmacOf(
        [&] {
            Json c = changed;
            c.erase("signature");
            return c;
        }(),
        hmacKey);
    ASSERT_TRUE(SignedResponse::verify(changed, hmacKey));
    Json upper = manifest;
    std::string hex = upper["signatureEd25519"];
    for (auto &c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["signatureEd25519"] = hex;
    // Carries a correct HMAC and no Ed25519 member, so a check satisfied by the HMAC alone would
    // accept it.
    Json missing = bare;
    missing["signature"] = SignedResponse::hmacOf(bare, hmacKey);
    for (const auto &c :
         {Case{"content changed, HMAC remade", changed}, Case{"uppercase", upper}, Case{"Ed25519 missing", missing}}) {
        EXPECT_FALSE(keys.accepts(c.manifest)) << c.what;
    }
    // The HMAC alone is never enough, not even for checks without a public key: its key ships
    // with every copy of the program.
    EXPECT_FALSE((ManifestKeys{hmacKey, std::nullopt}).accepts(missing));
    // Without a public key even the complete manifest is refused, instead of the Ed25519 check
    // being skipped.
    EXPECT_FALSE((ManifestKeys{hmacKey, std::nullopt}).accepts(manifest));
    // A public key cannot sign, and sign() reports that as a failure value.
    EXPECT_TRUE(SignedResponse::sign(content, hmacKey, test::readFile(pub)).isFailure());
}

// Every build embeds a maker key; one configured without the maker's has a throw-away key of its
// own, whose private half signs what the tests serve, and nothing else counts for it.
TEST(SignedResponse, TheBuildsOwnMakerKeyIsTheOnlyOneThatCounts) {
    const auto configured = SignedResponse::configuredPublicKey();
    ASSERT_TRUE(configured.has_value());
    // A raw Ed25519 public key has 32 bytes.
    EXPECT_EQ(configured->size(), 32u);
    const std::string privateKey = TAVREL_TEST_MAKER_KEY;
    // Without a private key at hand the test cannot make a signature this build accepts, so it
    // ends after the checks above.
    if (privateKey.empty()) GTEST_SKIP() << "configured with the maker's own key";
    EXPECT_TRUE(SignedResponse::developmentMakerKey());
    const Json content = {{"version", "9.9.9"}, {"platform", "linux"}};
    const auto ours = SignedResponse::sign(content, SignedResponse::configuredKey(), test::readFile(privateKey));
    ASSERT_TRUE(ours.isSuccess()) << ours.exception().message();
    // Default-made keys are the build's configured ones.
    EXPECT_TRUE(ManifestKeys{}.accepts(ours.value()));
    test::TempDir dir;
    const auto other = dir.path() / "other.pem";
    ASSERT_EQ(test::runProcess({"openssl", "genpkey", "-algorithm", "ED25519", "-out", other.string()}).exitCode, 0);
    // The HMAC key is the configured one again, so the Ed25519 key is the sole difference from the
    // accepted manifest.
    const auto theirs = SignedResponse::sign(content, SignedResponse::configuredKey(), test::readFile(other));
    ASSERT_TRUE(theirs.isSuccess());
    EXPECT_FALSE(ManifestKeys{}.accepts(theirs.value()));
}

}  // namespace
}  // namespace tavrel::net
