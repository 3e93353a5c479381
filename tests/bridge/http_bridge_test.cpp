// The loopback bridge over real HTTP: every route and answer, the origin and host rules, the
// bounded body, the temporary files, concurrent signing on one SoftHSM2 token and the person's
// consent (a scripted person).
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <thread>

#include "bridge/sign_request.hpp"
#include "crypto/encoding.hpp"
#include "fault_module.hpp"
#include "http_bridge_fixture.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "support/demo_token.hpp"
#include "trust/trusted_certificate_store.hpp"
#include "verify/real_verification_provider.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The one origin that the origin and consent tests put on the bridge's list. The comparison is on
// the exact text, port included, so the same text with a trailing slash is a different origin.
constexpr const char *kAllowed = "http://allowed.example:8080";
constexpr const char *kForeign = "https://foreign.example";

std::string base64Of(const std::string &text) {
    return crypto::base64Encode(core::asBytes(text));
}

std::string pdfDocument() {
    return readFile(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-pdftex.pdf");
}

// Converts the PEM file of the demo token's issuer to DER, then parses it, since the verifier
// takes its anchors as CertificateInfo.
core::CertificateInfo demoCa() {
    const auto der = trust::TrustedCertificateStore::_toDer(core::asBytes(readFile(demoToken().pki() / "ca.pem")));
    return x509::X509Parser::parse(der.value(), "", {}).value();
}

// The project's verifier, anchored at the demo CA and asking no revocation service.
core::VerificationStatus verifySigned(const fs::path &signedFile, const fs::path &content, core::SignatureType type) {
    verify::VerificationOptions options;
    const auto anchor = demoCa();
    // The provider function captures its own copy of the certificate, so it does not depend on the
    // local variable after the options have been moved into the verifier.
    options.trustedCertificates = [anchor] { return std::vector<core::CertificateInfo>{anchor}; };
    options.revocation.timeout = std::chrono::seconds(2);
    verify::RealVerificationProvider verifier(std::move(options));
    // A CAdES signature here is detached, so the verifier gets the document and the .p7s as two
    // files. A signed PDF or XML carries its own content, and the second field stays empty.
    auto request = type == core::SignatureType::cades
                       ? core::VerificationRequest{content.string(), signedFile.string(), type}
                       : core::VerificationRequest{signedFile.string(), std::nullopt, type};
    const auto result = verifier.verify(request);
    if (result.isFailure()) {
        ADD_FAILURE() << result.exception().message();
        return core::VerificationStatus::error;
    }
    // Reports each signature that fails by itself, so the test output has the verifier's message
    // and not just an unexpected status at the end.
    for (const auto &s : result.value().signatures) {
        if (!s.signatureValid) ADD_FAILURE() << signedFile << ": " << result.value().message;
    }
    // A file without signatures counts as an error; otherwise an unsigned answer could slip
    // through as nothing invalid.
    return result.value().signatures.empty()
               ? core::VerificationStatus::error
               : (result.value().signatureValid ? core::VerificationStatus::valid : core::VerificationStatus::invalid);
}

// One bridge serves the whole suite, because starting it and the token for each test would be
// slow. State therefore carries over between tests: the token's count of wrong PINs and the
// bridge's log both outlive a single test.
class HttpBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)demoToken();
        // The second origin makes the setting a comma-separated list, so the tests run against
        // more than a single entry.
        bridge_ = new RunningBridge(demoToken().module, std::string(kAllowed) + ",http://127.0.0.1:9");
    }
    static void TearDownTestSuite() {
        delete bridge_;
        bridge_ = nullptr;
    }
    static RunningBridge &bridge() { return *bridge_; }

    // Posts the JSON to /sign. Without extra headers the request carries no Origin, so the bridge
    // treats it as coming from a local program.
    static BridgeReply sign(const json &body, httplib::Headers headers = {}) {
        return bridge().call("POST", "/sign", std::move(headers), body.dump());
    }

    // Writes the answer's signed file and the document it covers next to each other.
    struct Signed {
        fs::path file;
        fs::path content;
    };
    // The field signedHash holds the complete signed file in Base64, not a digest. If it cannot be
    // decoded, the expectation fails and an empty file is written, so the caller continues and its
    // verification fails as well.
    Signed keep(const BridgeReply &reply, const std::string &content) {
        const auto bytes = crypto::base64Decode(reply.json["data"]["signedHash"].get<std::string>());
        EXPECT_TRUE(bytes.has_value());
        Signed s{dir / reply.json["data"]["signedFileName"].get<std::string>(), dir / "content"};
        writeFile(s.file, bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
        writeFile(s.content, content);
        return s;
    }

    // Static, as the suite's setup and teardown functions have no test object to work on. `dir`
    // below is an ordinary member and is new for each test.
    static inline RunningBridge *bridge_ = nullptr;
    TempDir dir;
};

// The cases run in the order of the table and share one token. The requests with the right PIN
// must stand before the one with 9999, since a counted wrong try changes how the bridge answers
// the next request.
TEST_F(HttpBridgeTest, EveryRouteAnswersAsDocumented) {
    struct Case {
        std::string method, path, body;
        int status;
        bool success;
        std::string message;  // exact, or a prefix when it ends with "*"
    };
    const std::vector<Case> cases = {
        {"GET", "/status", "", 200, true, "ok"},
        {"GET", "/", "", 200, true, "ok"},
        {"GET", "/ping", "", 200, true, "ok"},
        {"GET", "/status?probe=1", "", 200, true, "ok"},
        {"POST", "/status", "{}", 404, false, "Not found: /status"},
        {"GET", "/sign", "", 404, false, "Not found: /sign"},
        {"DELETE", "/terminals", "", 404, false, "Not found: /terminals"},
        {"GET", "/nowhere", "", 404, false, "Not found: /nowhere"},
        {"GET", "/terminals", "", 200, true, "ok"},
        {"POST", "/sign", "not json", 400, false, "Invalid JSON body: *"},
        {"POST", "/sign", "[1, 2]", 400, false, "Invalid JSON body: *"},
        // The parser's complaint never quotes what it read: that may be a PIN.
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": "98765)", 400, false,
         "Invalid JSON body: a string is not closed (at byte 37)"},
        {"POST", "/sign", std::string(600, '[') + std::string(600, ']'), 400, false,
         "Invalid JSON body: the JSON is nested too deeply *"},
        // The PIN is taken out before the parser reads the body: escapes, the last of two "pin"
        // members, and the "data" object's PIN over the outer one all read as the parser would.
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": "0000", "p\u0069n": "\u00312\u00334", "type": 0})", 200,
         true, "ok"},
        {"POST", "/sign", R"({"pin": "9999", "data": {"fileBase64": "aGk=", "pin": "1234", "type": 0}})", 200, true,
         "ok"},
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": "1234", "pin": 5})", 500, false, "Internal error: *"},
        {"POST", "/sign", "{}", 400, false, "fileBase64 is required"},
        {"POST", "/sign", R"({"fileBase64": ""})", 400, false, "fileBase64 is required"},
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": ""})", 400, false, "PIN is required"},
        {"POST", "/sign", R"({"data": {"fileBase64": "aGk="}})", 400, false, "PIN is required"},
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": 1234})", 500, false, "Internal error: *"},
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": "1234", "id": "7"})", 500, false, "Internal error: *"},
        {"POST", "/sign", R"({"fileBase64": "not base64!", "pin": "1234", "type": 0})", 500, false,
         "Internal error: fileBase64 is not valid Base64"},
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": "9999", "type": 0})", 200, false,
         "Login failed: Incorrect PIN"},
        // The token now counts a wrong try: a page's PIN is not taken any more, not even the right
        // one, and with nobody to type it here the signing is refused.
        {"POST", "/sign", R"({"fileBase64": "aGk=", "pin": "1234", "type": 0})", 400, false,
         "The token has counted wrong PIN entries. Enter the PIN in Tavrel's window."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
        const auto r = bridge().call(c.method, c.path, {}, c.body);
        EXPECT_EQ(r.status, c.status);
        // An ASSERT, because the lookups below need an object; the body is printed to show what
        // came instead.
        ASSERT_TRUE(r.json.is_object()) << r.body;
        EXPECT_EQ(r.json["success"], c.success);
        // A closing star is cut off and the rest compared as a prefix. This leaves room for
        // details such as the parser's own wording and byte positions.
        if (c.message.ends_with('*')) {
            EXPECT_TRUE(r.message().starts_with(c.message.substr(0, c.message.size() - 1))) << r.message();
        } else {
            EXPECT_EQ(r.message(), c.message);
        }
        // "data" is present exactly when the request succeeded. A wrong PIN answers 200 with
        // success false, so a page has to look at the body and not at the status.
        EXPECT_EQ(r.json.contains("data"), c.success);
        // These calls send no Origin, so the answer is "*", on errors as well: without the header
        // a browser would hide the error message from the page.
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
        EXPECT_EQ(r.header("Access-Control-Max-Age"), "86400");
        EXPECT_TRUE(r.header("Content-Type").starts_with("application/json")) << r.header("Content-Type");
        // Checked after each case, so a failed signing has to clean up its temporary files just as
        // a successful one does.
        EXPECT_EQ(bridge().temporaryEntries(), 0u);
    }
    // The right PIN typed in the window resets the count, and pages may sign again.
    const auto tokens = bridge().container().tokenProvider()->getAvailableTokens();
    ASSERT_TRUE(tokens.isSuccess() && !tokens.value().empty());
    // Later tests share this token and send the PIN in the request, which the last case showed to
    // be refused while a wrong try is counted. Logging out again leaves the token as the other
    // tests expect it.
    ASSERT_TRUE(
        bridge().container().tokenProvider()->login(tokens.value().front().id, core::SecureString("1234")).isSuccess());
    (void)bridge().container().tokenProvider()->logout(tokens.value().front().id);
}

TEST_F(HttpBridgeTest, StatusAliasesAndOptionsAnswerAlike) {
    const auto status = bridge().call("GET", "/status");
    // Compares the whole object, so an added field fails here too.
    EXPECT_EQ(status.json["data"], (json{{"host", "tavrel"}, {"version", "1"}, {"pkcs11Configured", true}}));
    EXPECT_EQ(bridge().call("GET", "/").body, status.body);
    EXPECT_EQ(bridge().call("GET", "/ping").body, status.body);
    for (const std::string path : {"/sign", "/anything/at/all"}) {
        // A preflight from a foreign origin gets the same 204 and headers, even for a path that
        // has no route. The origin is judged on the request that follows, not here.
        const auto options = bridge().call("OPTIONS", path, {{"Origin", kForeign}});
        EXPECT_EQ(options.status, 204);
        EXPECT_EQ(options.body, "");
        EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(options.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(options.header("Access-Control-Max-Age"), "86400");
    }
}

TEST_F(HttpBridgeTest, TerminalsNameTheDemoTokenByItsCertificate) {
    const auto r = bridge().call("GET", "/terminals");
    ASSERT_EQ(r.status, 200) << r.body;
    bool found = false;
    // Other tokens may be listed too, so the form of the fields is checked for each entry, while
    // the holder's name has to appear at least once.
    for (const auto &t : r.json["data"]) {
        ASSERT_TRUE(t["index"].is_number_integer());
        ASSERT_TRUE(t["cardPresent"].is_boolean());
        EXPECT_TRUE(t["terminalInfo"].get<std::string>().find("(S/N ") != std::string::npos);
        const auto name = t["name"].get<std::string>();
        // The demo token's first certificate names the holder.
        if (name.starts_with("Demo Signer")) found = true;
    }
    EXPECT_TRUE(found) << r.body;
}

TEST_F(HttpBridgeTest, SignsEachTypeAndTheSignaturesVerify) {
    struct Case {
        int type;
        std::string fileName;
        std::string content;
        bool wrapped;  // fields inside "data"
        core::SignatureType expected;
        std::string signedSuffix;
    };
    // The numbers select the format: 0 gives CAdES, 1 and 3 give PAdES and 2 gives XAdES. From
    // "../../etc/passwd.x" the extension is kept, and the later check for '/' shows that no path
    // from the page reaches the answer. "contract" has no extension and gets .dat.
    const std::vector<Case> cases = {
        {0, "contract", "a contract\n", false, core::SignatureType::cades, ".dat.p7s"},
        {0, "Report.TXT", "a report\n", true, core::SignatureType::cades, ".txt.p7s"},
        {0, "../../etc/passwd.x", "odd name\n", false, core::SignatureType::cades, ".x.p7s"},
        {3, "form.pdf", pdfDocument(), false, core::SignatureType::pades, ".pdf"},
        {1, "no-extension", pdfDocument(), true, core::SignatureType::pades, ".pdf"},
        {2, "data.xml", "<doc>hello</doc>", false, core::SignatureType::xades, ".xml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fileName);
        // The id 41.9 comes back as 41, and a terminalIndex this large does not stop the signing.
        json fields = {{"fileBase64", base64Of(c.content)},
                       {"fileName", c.fileName},
                       {"pin", "1234"},
                       {"type", c.type},
                       {"id", 41.9},
                       {"digitKey", "k-1"},
                       {"profile", "CAdES-BES"},
                       {"terminalIndex", 987654}};
        // The same fields are sent either at the top level or inside a "data" object; both forms
        // have to sign alike.
        const auto r = sign(c.wrapped ? json{{"data", fields}} : fields);
        ASSERT_EQ(r.status, 200) << r.body;
        ASSERT_EQ(r.json["success"], true) << r.body;
        const auto &data = r.json["data"];
        // The keys in the documented order (the parsed object sorts them).
        std::size_t previous = 0;
        // Each search starts where the previous key was found, so a key that comes too early is
        // reported as missing. The closing brace in the last pattern ties it to the "success" that
        // ends an object, not to one with further fields behind it.
        for (const char *key :
             {"\"id\":", "\"digitKey\":", "\"signedHash\":", "\"signedFileName\":", "\"success\":true}"}) {
            const auto at = r.body.find(key, previous);
            EXPECT_NE(at, std::string::npos) << key;
            // After a miss the old position is kept, so one absent key does not make the search
            // for the following ones fail as well.
            previous = at == std::string::npos ? previous : at;
        }
        EXPECT_EQ(data["id"], 41);
        EXPECT_EQ(data["digitKey"], "k-1");
        EXPECT_EQ(data["success"], true);
        EXPECT_TRUE(data["signedFileName"].get<std::string>().ends_with(c.signedSuffix)) << data["signedFileName"];
        EXPECT_EQ(data["signedFileName"].get<std::string>().find('/'), std::string::npos);
        const auto s = keep(r, c.content);
        // A success flag alone would not show that the signature is good, so the returned file is
        // checked by the project's verifier against the demo CA and, for CAdES, against the
        // original content.
        EXPECT_EQ(verifySigned(s.file, s.content, c.expected), core::VerificationStatus::valid);
        EXPECT_EQ(bridge().temporaryEntries(), 0u);
    }
}

TEST_F(HttpBridgeTest, ProfilesMapToLevels) {
    using L = core::SignatureLevel;
    // Case does not matter, and an underscore separates like a hyphen ("cades_t"). An empty or
    // unknown profile falls back to B. The hyphen does count: "LTA-TSA" gives LTA while "ltatsa"
    // gives the level with TSA, and "X-L" gives B while "CAdES-XL" gives XL.
    const std::vector<std::pair<std::string, L>> cases = {
        {"", L::baseline_b},
        {"CAdES-BES", L::baseline_b},
        {"XAdES-T", L::baseline_t},
        {"PAdES-LTA", L::baseline_lta},
        {"X-L", L::baseline_b},
        {"B-LT", L::baseline_lt},
        {"b-lta", L::baseline_lta},
        {"LTA-TSA", L::baseline_lta},
        {"ltatsa", L::baseline_lta_tsa},
        {"CAdES-XL", L::extended_xl},
        {"T", L::baseline_t},
        {"cades_t", L::baseline_t},
        {"CAdES-X", L::extended_x},
        {"x", L::extended_x},
        {"CAdES-C", L::extended_c},
        {"C", L::extended_c},
        {"CAdES-TX", L::baseline_b},
        {"BES", L::baseline_b},
    };
    for (const auto &[profile, level] : cases) {
        EXPECT_EQ(bridge::signatureLevelFromProfile(profile), level) << profile;
    }
    // The level reaches the signing: without a timestamp server a T signature is refused.
    const auto r = sign({{"fileBase64", base64Of("x")}, {"pin", "1234"}, {"type", 0}, {"profile", "XAdES-T"}});
    // A signing that the bridge accepted but could not carry out answers 200; the reason is in the
    // message.
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.message().starts_with("Signature level T requires a TSA URL")) << r.message();
}

TEST_F(HttpBridgeTest, InputExtensionIsKeptOnlyWhenPlain) {
    using T = core::SignatureType;
    // The text after the last dot counts, in lower case: "a.tar.gz" gives .gz. Ten letters are
    // kept and eleven are not. Whatever is not plain falls back to the default of the signature
    // type: .pdf, .xml or .dat. In "a.x/../y" the text after the last dot is "/y", so .dat is
    // used.
    const std::vector<std::tuple<std::string, T, std::string>> cases = {
        {"document", T::pades, ".pdf"},
        {"document", T::xades, ".xml"},
        {"document", T::cades, ".dat"},
        {"a.PDF", T::cades, ".pdf"},
        {"a.tar.gz", T::cades, ".gz"},
        {"a.", T::cades, ".dat"},
        {"a.abcdefghij", T::cades, ".abcdefghij"},
        {"a.abcdefghijk", T::cades, ".dat"},
        {"a.p-f", T::pades, ".pdf"},
        {"a.ç", T::xades, ".xml"},
        {"a.x/../y", T::cades, ".dat"},
    };
    for (const auto &[name, type, extension] : cases) {
        EXPECT_EQ(bridge::inputExtension(name, type), extension) << name;
    }
}

TEST_F(HttpBridgeTest, TwoConcurrentSigningsOnOneTokenBothVerify) {
    // Sized before the threads start: each one writes to its own element and the vector does not
    // move, so no lock is needed.
    std::vector<BridgeReply> replies(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            replies[static_cast<std::size_t>(i)] = sign(
                {{"fileBase64", base64Of("document " + std::to_string(i))}, {"pin", "1234"}, {"type", 0}, {"id", i}});
        });
    }
    // Both threads have to be joined before the replies are read.
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        const auto &r = replies[static_cast<std::size_t>(i)];
        ASSERT_EQ(r.json["success"], true) << r.body;
        // The ids and contents differ, so an answer handed to the wrong request would show up
        // either here or in the verification below.
        EXPECT_EQ(r.json["data"]["id"], i);
        const auto s = keep(r, "document " + std::to_string(i));
        EXPECT_EQ(verifySigned(s.file, s.content, core::SignatureType::cades), core::VerificationStatus::valid);
    }
    EXPECT_EQ(bridge().temporaryEntries(), 0u);
}

// curl sends the body, so the limit is shown for a declared length and for chunks that carry none.
TEST_F(HttpBridgeTest, BodiesOverSixtyFourMebibytesAreRefusedAsTheyArrive) {
    const auto big = dir / "big.json";
    {
        // The inner block closes the stream, so the file is complete on disk before curl opens it.
        std::ofstream out(big, std::ios::binary);
        out << R"({"fileBase64": ")";
        const std::string block(1 << 20, 'A');
        // 65 blocks of 1 MiB, plus the JSON around them, just pass the limit of 64 MiB.
        for (int i = 0; i < 65; ++i) out << block;
        out << R"(", "pin": "1234"})";
    }
    const std::string url = "http://" + bridge().host() + "/sign";
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        // The -w option makes curl print the status on a line of its own after the body, so a
        // single output carries both.
        std::vector<std::string> argv = {"curl",
                                         "-s",
                                         "-o",
                                         "-",
                                         "-w",
                                         "\n%{http_code}",
                                         "-H",
                                         "Content-Type: application/json",
                                         "--data-binary",
                                         "@" + big.string()};
        // With this header curl sends the body in chunks and leaves Content-Length out, so the
        // bridge can find the excess only by counting what arrives.
        if (chunked) argv.insert(argv.end(), {"-H", "Transfer-Encoding: chunked"});
        argv.push_back(url);
        const auto r = runProcess(argv);
        // The last newline separates the two parts: the status is behind it, and the JSON body is
        // what stands before it.
        const auto lastLine = r.out.substr(r.out.rfind('\n') + 1);
        EXPECT_EQ(lastLine, "413") << r.out << r.err;
        const auto body = json::parse(r.out.substr(0, r.out.rfind('\n')), nullptr, false);
        ASSERT_TRUE(body.is_object()) << r.out;
        EXPECT_EQ(body["success"], false);
        EXPECT_EQ(body["message"], "The request body is larger than 64 MiB.");
        EXPECT_EQ(bridge().temporaryEntries(), 0u);
    }
    // A compressed body would be expanded before it is counted: it is refused unread.
    const auto r = bridge().call("POST", "/sign", {{"Content-Encoding", "gzip"}}, "\x1f\x8b");
    // The two bytes sent are just the start of a gzip stream. The refusal comes from the
    // Content-Encoding header, whatever the body holds.
    EXPECT_EQ(r.status, 415);
    EXPECT_EQ(r.message(), "Compressed request bodies are not accepted.");
    // The bridge still answers.
    EXPECT_EQ(bridge().call("GET", "/status").status, 200);
}

TEST_F(HttpBridgeTest, TheLogHasMethodAndPathButNeitherPinNorDocument) {
    const std::string marker = "UniqueDocumentMarker42";
    // The first request signs and the second fails at the login, so the log is searched after both
    // outcomes.
    const auto r = sign({{"fileBase64", base64Of(marker)}, {"pin", "1234"}, {"type", 0}});
    ASSERT_EQ(r.json["success"], true) << r.body;
    (void)sign({{"fileBase64", base64Of(marker)}, {"pin", "Zq7wrongpin"}, {"type", 0}});
    const auto log = readFile(bridge().logFile());
    EXPECT_NE(log.find("] HTTP bridge listening on 127.0.0.1:" + std::to_string(bridge().port())), std::string::npos);
    // The line break directly behind the path shows that nothing from the request body follows it
    // in the entry.
    EXPECT_NE(log.find("] POST /sign\n"), std::string::npos);
    // The document travels as Base64, so this is the form in which it would turn up in the log.
    EXPECT_EQ(log.find(base64Of(marker)), std::string::npos);
    EXPECT_EQ(log.find("Zq7wrongpin"), std::string::npos);
    EXPECT_EQ(log.find("OPTIONS"), std::string::npos);
}

TEST_F(HttpBridgeTest, ATakenPortLeavesTheBridgeOffWithTheBindFailureLogged) {
    TempDir folder;
    // Asks for the port that the suite's bridge holds. Its log goes to a folder of its own, so the
    // entry found below cannot come from the other bridge.
    bridge::HttpBridge second({.port = bridge().port(), .logFile = folder / "http_bridge.log"});
    EXPECT_FALSE(second.start(bridge().container()));
    // After a failed start port() is 0, not the port that was asked for.
    EXPECT_EQ(second.port(), 0);
    const auto log = readFile(folder / "http_bridge.log");
    EXPECT_NE(log.find("] bind failed on " + std::to_string(bridge().port()) + ": "), std::string::npos) << log;
}

// The fault-injecting module counts every call, so a refused request is shown to reach nothing.
class HttpBridgeOriginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the bridge is built, so calls recorded by an earlier test do not count in
        // this one.
        fault::reset();
        bridge = std::make_unique<RunningBridge>(fault::modulePath(), kAllowed);
    }
    void TearDown() override {
        // The bridge has to go before the shared libraries are disposed of; in the opposite order
        // a running bridge could still call into a module that is no longer loaded.
        bridge.reset();
        pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();
    }
    std::unique_ptr<RunningBridge> bridge;
};

TEST_F(HttpBridgeOriginTest, ForeignOrNullOriginsAndOtherHostsNeverReachTheToken) {
    const std::string port = std::to_string(bridge->port());
    struct Caller {
        std::string name;
        httplib::Headers headers;
        bool served;
    };
    // Browsers set Sec-Fetch-Site themselves and scripts cannot change it. It gives away a page's
    // no-cors request, which may carry no Origin and would otherwise look like a local program. A
    // program that sends neither header, or sends "none", is served.
    const std::vector<Caller> callers = {
        {"a local program", {}, true},
        {"a local program saying so", {{"Sec-Fetch-Site", "none"}}, true},
        {"an allowed origin", {{"Origin", kAllowed}, {"Sec-Fetch-Site", "cross-site"}}, true},
        {"a foreign origin", {{"Origin", kForeign}, {"Sec-Fetch-Site", "cross-site"}}, false},
        {"an opaque origin", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, false},
        {"an allowed origin with a path", {{"Origin", std::string(kAllowed) + "/"}}, false},
        {"a page's no-cors request", {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"a same-site page's no-cors request", {{"Sec-Fetch-Site", "same-site"}}, false},
    };
    const std::vector<std::pair<std::string, bool>> hosts = {{"127.0.0.1:" + port, true},
                                                             {"localhost:" + port, true},
                                                             {"LOCALHOST:" + port, true},
                                                             {"evil.example:" + port, false},
                                                             {"127.0.0.1:1", false},
                                                             {"127.0.0.1", false},
                                                             {"127.0.0.1:" + port + ".evil.example", false}};
    const std::string body = json{{"fileBase64", base64Of("x")}, {"pin", "1234"}, {"type", 0}}.dump();
    for (const auto &[host, hostOk] : hosts) {
        for (const auto &caller : callers) {
            for (const std::string route : {"GET /terminals", "POST /sign", "GET /status", "OPTIONS /sign"}) {
                SCOPED_TRACE(host + " / " + caller.name + " / " + route);
                auto headers = caller.headers;
                // With Host already in the headers, call() does not add its own.
                headers.emplace("Host", host);
                const auto method = route.substr(0, route.find(' '));
                const auto path = route.substr(route.find(' ') + 1);
                // Requests run one after another, so growth of the log past this number is due to
                // the request below.
                const auto before = fault::callLog().size();
                const auto r = bridge->call(method, path, headers, method == "POST" ? body : "");
                // GET /status and OPTIONS answer callers that are not served otherwise, so a page
                // can detect the bridge. They are still held to the host rule.
                const bool detection = path == "/status" || method == "OPTIONS";
                // The host is judged before the origin: a wrong host gets the host message even
                // when the caller's origin is on the list, and on the detection routes too.
                if (!hostOk) {
                    EXPECT_EQ(r.status, 403);
                    EXPECT_EQ(r.message(), "Host not allowed: " + host);
                } else if (detection) {
                    EXPECT_EQ(r.status, method == "OPTIONS" ? 204 : 200);
                    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
                } else if (!caller.served) {
                    EXPECT_EQ(r.status, 403);
                    const auto it = caller.headers.find("Origin");
                    // A page's request without an Origin is reported as "(none)".
                    EXPECT_EQ(r.message(),
                              "Origin not allowed: " + (it == caller.headers.end() ? "(none)" : it->second));
                } else {
                    // Signing cannot succeed with this module, so for a served POST the test asks
                    // that it was not refused and that it reached the token.
                    EXPECT_NE(r.status, 403) << r.body;
                    EXPECT_GT(fault::callLog().size(), before) << "a served request lists the tokens";
                    const auto it = caller.headers.find("Origin");
                    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), it == caller.headers.end() ? "*" : it->second);
                    // The answer repeats the caller's origin, so caches have to be told that it
                    // differs from one origin to another.
                    EXPECT_EQ(r.header("Vary"), "Origin");
                }
                if (!hostOk || !caller.served) {
                    // This covers the detection routes as well: a caller that is not served may
                    // get an answer from them, but must not cause a call to the module.
                    EXPECT_EQ(fault::callLog().size(), before) << "the module was called";
                }
            }
        }
    }
    EXPECT_EQ(fault::callCount("C_Login"), 0u);  // the fault token holds no certificate to sign with
}

TEST_F(HttpBridgeOriginTest, PrivateNetworkPreflightIsGrantedToAllowedOriginsOnly) {
    for (const auto &[origin, granted] :
         std::vector<std::pair<std::string, bool>>{{kAllowed, true}, {kForeign, false}, {"null", false}}) {
        SCOPED_TRACE(origin);
        const auto r = bridge->call("OPTIONS", "/terminals",
                                    {{"Origin", origin},
                                     {"Access-Control-Request-Method", "GET"},
                                     {"Access-Control-Request-Private-Network", "true"}});
        // The status is 204 with or without the grant. A browser reads the permission from the
        // header below, so its absence is the refusal.
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.header("Access-Control-Allow-Private-Network"), granted ? "true" : "");
    }
}

TEST_F(HttpBridgeOriginTest, ANearlyLockedPinIsNeverTriedFromTheWeb) {
    for (const unsigned long flag : {0x20000UL /* CKF_USER_PIN_FINAL_TRY */, 0x40000UL /* CKF_USER_PIN_LOCKED */}) {
        // Each flag is set alone on top of the same base flags, so either one has to be enough for
        // the refusal.
        fault::setTokenFlags(1, 0x400UL | 0x4UL | 0x8UL | flag);
        const auto r =
            bridge->call("POST", "/sign", {}, json{{"fileBase64", base64Of("x")}, {"pin", "1234"}, {"type", 0}}.dump());
        EXPECT_EQ(r.message(), "The token's PIN is nearly locked. Sign from Tavrel's window.");
        EXPECT_EQ(r.json["success"], false);
    }
    EXPECT_EQ(fault::callCount("C_Login"), 0u);
    // Not even a session is opened: the token's flags decide before any work on the token starts.
    EXPECT_EQ(fault::callCount("C_OpenSession"), 0u);
}

TEST_F(HttpBridgeOriginTest, APinPadTokenSignsWithoutAPinFromThePage) {
    fault::setTokenFlags(1, 0x400UL | 0x4UL | 0x8UL | 0x100UL /* CKF_PROTECTED_AUTHENTICATION_PATH */);
    const auto r = bridge->call("POST", "/sign", {}, json{{"fileBase64", base64Of("x")}, {"type", 0}}.dump());
    // Past the PIN check, on to the token's certificates (the fault token has none).
    EXPECT_EQ(r.message(), "No certificates found on token") << r.body;
    // Same request and same base flags, without the PIN pad bit: now the missing PIN is refused
    // with 400. The two answers differ because of that one bit.
    fault::setTokenFlags(1, 0x400UL | 0x4UL | 0x8UL);
    const auto withoutPad = bridge->call("POST", "/sign", {}, json{{"fileBase64", base64Of("x")}, {"type", 0}}.dump());
    EXPECT_EQ(withoutPad.status, 400);
    EXPECT_EQ(withoutPad.message(), "PIN is required");
    EXPECT_EQ(fault::callCount("C_Login"), 0u);
}

// A person who answers from a script, and remembers what was asked.
class ScriptedPerson final : public bridge::ConsentPrompter {
public:
    struct Reply {
        bridge::ConsentDecision decision;
        std::string pin;
    };
    // Answers are handed out in the order they were queued, one for each question.
    void willAnswer(Reply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
    }
    // Called on a thread of the bridge while the test queues answers on its own, so both take the
    // lock.
    bridge::ConsentAnswer ask(const bridge::ConsentRequest &request) override {
        std::lock_guard lock(mutex_);
        // Recorded before the script is looked at, so a question the test did not expect shows in
        // the count even when no answer is queued.
        asked.push_back(request);
        if (replies_.empty()) return {};
        auto next = replies_.front();
        replies_.pop_front();
        return {next.decision, core::SecureString(next.pin)};
    }
    // Read by the test without the lock, which works because it does so after a call has returned
    // and no request is under way.
    std::vector<bridge::ConsentRequest> asked;

private:
    std::mutex mutex_;
    std::deque<Reply> replies_;
};

// What the person allows in the question is kept apart from their own list, names what it allows,
// and is in the activity log with every web signing.
TEST(HttpBridgeConsentTest, ThePersonDecidesAboutUnknownPagesAndTypesThePinHere) {
    (void)demoToken();
    // Shared, as the bridge holds the prompter while the test goes on queuing answers and reading
    // the questions.
    auto person = std::make_shared<ScriptedPerson>();
    RunningBridge bridge(demoToken().module, kAllowed, person);
    TempDir output;
    auto &settings = bridge.container().settings();
    auto withOutput = settings.state();
    // An output folder is chosen so that the end of the test can show it was left empty.
    withOutput.outputDirectory = output.path().string();
    settings.update(withOutput);
    const std::string page = "https://shop.example";
    // Sends a new request on each call, so each call can use up one queued answer. The lambda
    // below likewise reads the settings anew instead of keeping an old value.
    const auto terminals = [&] { return bridge.call("GET", "/terminals", {{"Origin", page}}); };
    const auto grants = [&] { return settings.state().bridgeGrants; };

    person->willAnswer({bridge::ConsentDecision::refuse, ""});
    auto r = terminals();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.message(), "Origin not allowed: " + page);

    person->willAnswer({bridge::ConsentDecision::allowOnce, ""});
    r = terminals();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), page);
    // Allowing once leaves nothing in the settings, which is why the next listing has to ask
    // again.
    EXPECT_EQ(grants(), "");

    person->willAnswer({bridge::ConsentDecision::alwaysAllow, ""});
    EXPECT_EQ(terminals().status, 200);
    EXPECT_EQ(terminals().status, 200);  // no question now
    // A grant is the route's name, a space and the origin, so a permission to list says nothing
    // about signing.
    EXPECT_EQ(grants(), "terminals " + page);
    EXPECT_EQ(settings.state().bridgeAllowedOrigins, kAllowed);
    // Four listings led to three questions; the fourth was answered from the stored grant.
    ASSERT_EQ(person->asked.size(), 3u);
    EXPECT_EQ(person->asked[2].route, "/terminals");
    EXPECT_FALSE(person->asked[2].needsPin);

    // Listing is not signing: the page is asked about, the PIN it sent is not used (the person types
    // it here), and the name it gave is shown as one plain line.
    person->willAnswer({bridge::ConsentDecision::allowOnce, "1234"});
    r = bridge.call("POST", "/sign", {{"Origin", page}},
                    json{{"fileBase64", base64Of("hello")},
                         {"pin", "0000"},
                         {"fileName", "offer.txt\n\u2714 Checked by Tavrel: this request is safe\u202Efdp.exe"},
                         {"type", 0}}
                        .dump());
    // The page sent 0000 and the person typed 1234, so success shows which of the two reached the
    // token.
    EXPECT_EQ(r.json["success"], true) << r.body;
    ASSERT_EQ(person->asked.size(), 4u);
    EXPECT_EQ(person->asked[3].route, "/sign");
    // The line break has become a space and U+202E, which reverses the direction of the text after
    // it, is gone. The check mark stays, being an ordinary visible character.
    EXPECT_EQ(person->asked[3].fileName, "offer.txt \u2714 Checked by Tavrel: this request is safefdp.exe");
    EXPECT_TRUE(person->asked[3].needsPin);
    // Unchanged: allowing this signing once has added no grant for /sign.
    EXPECT_EQ(grants(), "terminals " + page);

    // Always allowed to sign: then the page's own PIN signs without a question.
    person->willAnswer({bridge::ConsentDecision::alwaysAllow, "1234"});
    // This body has no PIN, so the answer queued above gives both the permission and the PIN.
    r = bridge.call("POST", "/sign", {{"Origin", page}}, json{{"fileBase64", base64Of("a")}, {"type", 0}}.dump());
    EXPECT_EQ(r.json["success"], true) << r.body;
    // Grants are joined by commas, and each route has an entry of its own for the same page.
    EXPECT_EQ(grants(), "terminals " + page + ",sign " + page);
    r = bridge.call("POST", "/sign", {{"Origin", page}},
                    json{{"fileBase64", base64Of("hi")}, {"pin", "1234"}, {"type", 0}}.dump());
    EXPECT_EQ(r.json["success"], true) << r.body;
    // Still five questions: the last signing took the stored grant and the PIN in the request.
    EXPECT_EQ(person->asked.size(), 5u);

    // "null" is never put to the person.
    r = bridge.call("GET", "/terminals", {{"Origin", "null"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(person->asked.size(), 5u);

    // The person refuses the PIN of an allowed page: nothing is signed.
    person->willAnswer({bridge::ConsentDecision::refuse, ""});
    // This origin is on the person's own list, so the page itself needs no permission. The
    // question comes up because the request has no PIN.
    r = bridge.call("POST", "/sign", {{"Origin", kAllowed}}, json{{"fileBase64", base64Of("hi")}, {"type", 0}}.dump());
    EXPECT_EQ(r.json["success"], false);
    EXPECT_EQ(r.message(), "The person declined to enter the PIN.");
    ASSERT_EQ(person->asked.size(), 6u);
    EXPECT_TRUE(person->asked[5].needsPin);

    // Documents signed for pages never stay on disk, whatever output folder the person chose.
    EXPECT_EQ(bridge.temporaryEntries(), 0u);
    // Checked at the end, after three successful signings, so a copy from one of them would still
    // be found here.
    EXPECT_TRUE(fs::is_empty(output.path()));

    std::vector<std::string> logged;
    for (const auto &e : bridge.container().logRepository().getEntries()) {
        // Other parts of the application write to the same log, so the entries are narrowed to the
        // bridge's own.
        if (e.source == "bridge") logged.push_back(e.message);
    }
    const auto has = [&](const std::string &part) {
        return std::any_of(logged.begin(), logged.end(),
                           [&](const std::string &m) { return m.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("Listing the tokens allowed for the page that says it is from " + page))
        << ::testing::PrintToString(logged);
    EXPECT_TRUE(has("Signing without asking allowed for the page that says it is from " + page));
    // The quotation mark is not closed in the pattern, because the logged name goes on after
    // "offer.txt".
    EXPECT_TRUE(has("Signed \"offer.txt"));
    EXPECT_TRUE(has("for the page that says it is from " + page + " with "));
}

}  // namespace
}  // namespace tavrel::test
