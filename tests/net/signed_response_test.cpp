#include <gtest/gtest.h>

#include "net/signed_response.hpp"
#include "support/test_support.hpp"

namespace tavrel::net {
namespace {

using Json = nlohmann::json;

TEST(SignedResponse, CanonicalJsonTable) {
    struct Row {
        std::string input, canonical;
    };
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
    const auto r = test::runProcess({"openssl", "dgst", "-sha256", "-hmac", key, (dir / "canonical").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind(' ') + 1), SignedResponse::hmacOf(manifest) + "\n");
}

TEST(SignedResponse, VerifyAcceptsOnlyTheExactSignature) {
    Json manifest = Json::parse(R"({"certificates":[{"name":"Root","url":"https://x/r.cer"}],"generated":"2026"})");
    manifest["signature"] = SignedResponse::hmacOf(manifest);
    const Json original = manifest;
    EXPECT_TRUE(SignedResponse::verify(manifest));
    EXPECT_EQ(manifest, original);  // the caller's map keeps its signature

    Json upper = manifest;
    auto sig = upper["signature"].get<std::string>();
    for (auto &c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["signature"] = sig;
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

}  // namespace
}  // namespace tavrel::net
