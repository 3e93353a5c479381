/*
 * Checks TsaClient from both ends of the exchange: what it returns to its caller and what it put
 * on the wire. Local test servers answer the client and keep the requests they received; decode()
 * then reads those requests with OpenSSL, so the client's encoding is judged by a second
 * implementation. Error replies are scripted or built by hand in DER, while wrong but well-formed
 * tokens come from the modes of LocalTsa. The number of recorded requests matters as much as the
 * messages, because it shows which failures the client tries again. Requests have to be read after
 * the client call has returned, and their index follows the order of the calls.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

#include <memory>

#include "crypto/encoding.hpp"
#include "net/tsa_client.hpp"
#include "support/local_servers.hpp"
#include "support/test_support.hpp"

namespace tavrel::net {
namespace {

using core::HashAlgorithm;

// The parts of a decoded request that the tests compare. nonceHex stays empty when the request
// carries no nonce, which lets a test tell a missing nonce from a zero one.
struct Request {
    long version = 0;
    bool certReq = false;
    std::string nonceHex;
    std::string oid;
    core::Bytes digest;
};

// Throws when the bytes do not parse, so a malformed request ends the test at once instead of
// comparing default values.
Request decode(const std::string &der) {
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    // d2i_TS_REQ advances the pointer it is given, hence the separate variable p. The parsed
    // object belongs to the unique_ptr and is freed on each way out, the throw included.
    std::unique_ptr<TS_REQ, decltype(&TS_REQ_free)> req(d2i_TS_REQ(nullptr, &p, static_cast<long>(der.size())),
                                                        TS_REQ_free);
    if (!req) throw std::runtime_error("request is not a TimeStampReq");
    Request r;
    r.version = TS_REQ_get_version(req.get());
    r.certReq = TS_REQ_get_cert_req(req.get()) != 0;
    const ASN1_INTEGER *nonce = TS_REQ_get_nonce(req.get());
    // The nonce is optional in a TimeStampReq, and the getter returns null when it is absent.
    if (nonce != nullptr) {
        std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(nonce, nullptr), BN_free);
        // BN_bn2hex allocates the string with OpenSSL's allocator, so it has to go back through
        // OPENSSL_free once copied. It writes two digits for each byte: the value 5 becomes "05".
        char *hex = BN_bn2hex(bn.get());
        r.nonceHex = hex;
        OPENSSL_free(hex);
    }
    // The imprint, its algorithm and its message are borrowed from req. They must not be freed
    // here, and they are gone once req is destroyed.
    TS_MSG_IMPRINT *imprint = TS_REQ_get_msg_imprint(req.get());
    const ASN1_OBJECT *obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    char oid[80];
    // The last argument 1 asks for the dotted numbers even when OpenSSL knows a name for the
    // algorithm; the tests compare against that form.
    OBJ_obj2txt(oid, sizeof oid, obj, 1);
    r.oid = oid;
    const ASN1_OCTET_STRING *msg = TS_MSG_IMPRINT_get_msg(imprint);
    // The octets are copied because the string they sit in dies with req at the return.
    r.digest.assign(ASN1_STRING_get0_data(msg), ASN1_STRING_get0_data(msg) + ASN1_STRING_length(msg));
    return r;
}

// A value other than sha256 and sha384 falls through to SHA-512, so a new algorithm needs its own
// branch here.
core::Bytes sha(HashAlgorithm h, const std::string &text) {
    const EVP_MD *md = h == HashAlgorithm::sha256   ? EVP_sha256()
                       : h == HashAlgorithm::sha384 ? EVP_sha384()
                                                    : EVP_sha512();
    // The buffer gets its full size first: EVP_Digest writes straight into it, and the null length
    // pointer means no size is reported back.
    core::Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    EVP_Digest(text.data(), text.size(), out.data(), nullptr, md, nullptr);
    return out;
}

// TimeStampResp holding only PKIStatusInfo { status, [ UTF8String text ] }.
std::string statusOnly(int status, const std::string &text = {}) {
    // The status becomes a DER INTEGER of one byte, which stays non-negative for values up to 127.
    // Without a text, status 2 gives 02 01 02, then 30 03 02 01 02, and finally 30 05 30 03 02 01
    // 02.
    std::string info = std::string("\x02\x01", 2) + static_cast<char>(status);
    // Lengths are written as a single byte, so the outermost content must stay below 128 bytes.
    // "bad alg" has 7 bytes: its UTF8String takes 9, the sequence around it 11, the status info 16
    // with its header, and the outer length byte is 16.
    if (!text.empty()) {
        const std::string utf8 = std::string("\x0c", 1) + static_cast<char>(text.size()) + text;
        info += std::string("\x30", 1) + static_cast<char>(utf8.size()) + utf8;
    }
    const std::string statusInfo = std::string("\x30", 1) + static_cast<char>(info.size()) + info;
    return std::string("\x30", 1) + static_cast<char>(statusInfo.size()) + statusInfo;
}

// GoogleTest builds a new fixture for each test, so the server's list of requests starts empty and
// the counts below include just the test's own calls.
class TsaClientTest : public ::testing::Test {
protected:
    test::LocalTsa tsa;
    core::Bytes digest = sha(HashAlgorithm::sha256, "signature value");
};

TEST_F(TsaClientTest, GrantedTokenVerifiesWithOpenssl) {
    // The order of the algorithms fixes the indexes used after the loop: request 0 is SHA-256 and
    // request 2 is SHA-512.
    for (auto h : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
        const auto d = sha(h, "signature value");
        auto token = TsaClient::requestTimestamp(d, h, tsa.url(), std::nullopt, std::nullopt);
        ASSERT_TRUE(token.isSuccess()) << token.exception().message();
        EXPECT_TRUE(token.value().signerChecked);

        std::string openssl;
        EXPECT_TRUE(test::opensslVerifiesToken(token.value().der, d, openssl)) << openssl;
    }
    const auto requests = tsa.requests();
    // Three calls and three requests: a granted answer causes no second attempt.
    ASSERT_EQ(requests.size(), 3u);
    const Request first = decode(requests[0].body);
    EXPECT_EQ(first.version, 1);
    EXPECT_TRUE(first.certReq);
    // The dotted number of SHA-256; the one ending in .3 below is SHA-512.
    EXPECT_EQ(first.oid, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(decode(requests[2].body).oid, "2.16.840.1.101.3.4.2.3");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/timestamp-query");
    EXPECT_EQ(requests[0].header("Accept"), "application/timestamp-reply");
    EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST_F(TsaClientTest, NoncesArePositiveSixtyThreeBitAndFresh) {
    std::set<std::string> nonces;
    for (int i = 0; i < 20; ++i) {
        // buildRequest sends nothing, so these twenty requests do not show up in the server's
        // list. They check that false for the certificate flag reaches the encoded request.
        const auto der = TsaClient::buildRequest(
            digest, HashAlgorithm::sha256, core::Bytes{0x7f, 0xff, 0, 1, 2, 3, 4, static_cast<std::uint8_t>(i)}, false);
        EXPECT_FALSE(decode(core::toString(der)).certReq);
    }
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(TsaClient::_attempt(digest, HashAlgorithm::sha256, tsa.url(), {}, {}, true));
    for (const auto &r : tsa.requests()) {
        const auto nonce = decode(r.body).nonceHex;
        ASSERT_FALSE(nonce.empty());
        // Sixteen hex digits are the eight bytes of the nonce. A value with leading zero bytes
        // comes out shorter, for example 14 digits for seven bytes, and then its first digit says
        // nothing about bit 63.
        ASSERT_LE(nonce.size(), 16u);
        if (nonce.size() == 16) {
            EXPECT_LT(nonce[0], '8') << nonce;  // top bit clear
        }
        nonces.insert(nonce);
    }
    // A constant or reused nonce would leave fewer than twenty entries in the set.
    EXPECT_EQ(nonces.size(), 20u);
    // A nonce with leading zero bytes is written minimally.
    const auto der = TsaClient::buildRequest(digest, HashAlgorithm::sha256, core::Bytes{0, 0, 0, 0, 0, 0, 0, 5}, true);
    EXPECT_EQ(decode(core::toString(der)).nonceHex, "05");
}

TEST_F(TsaClientTest, RetriesWithoutCertReqAfterA500) {
    // Just the first answer is scripted; the second request gets the server's ordinary granted
    // token, which is why the call succeeds.
    tsa.script({{500, "internal"}});
    auto token = TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, tsa.url(), std::nullopt, std::nullopt);
    ASSERT_TRUE(token.isSuccess()) << token.exception().message();
    const auto requests = tsa.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(decode(requests[0].body).certReq);
    EXPECT_FALSE(decode(requests[1].body).certReq);
    // The second attempt is a new request with its own nonce, so an answer to the first one cannot
    // pass for an answer to the second.
    EXPECT_NE(decode(requests[0].body).nonceHex, decode(requests[1].body).nonceHex);
}

TEST_F(TsaClientTest, FailureMessagesTable) {
    // Two spaces, a digit and then CR, LF and tab in each piece: runs of white space that the
    // message must show as single spaces.
    const std::string longBody = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "line  " + std::to_string(i % 10) + "\r\n\t";
        return s;
    }();
    struct Row {
        std::deque<test::LocalTsa::Reply> replies;
        std::string message;
        std::size_t requests;
    };
    const std::string hint500 =
        " (TSA rejected the request — common causes: invalid credentials, account not provisioned for this hash "
        "algorithm, or request not authorized for this URL)";
    std::string summary;
    {
        std::string collapsed;
        for (int i = 0; i < 100; ++i) collapsed += "line " + std::to_string(i % 10) + " ";
        summary = collapsed.substr(0, 240) + "…";
    }
    // Statuses 400 and 500 are tried twice, and the message quotes the first answer, not the
    // second. 401 is final after one request, and so is an answer with status 200, whatever its
    // body holds. An empty body adds no "Server said" part.
    const Row rows[] = {
        {{{400, "bad one"}, {400, "bad two"}}, "TSA server returned HTTP 400. Server said: bad one", 2},
        {{{401, ""}},
         "TSA server returned HTTP 401 (authentication required — check TSA username/password in Settings)",
         1},
        {{{500, longBody}, {500, "x"}}, "TSA server returned HTTP 500" + hint500 + ". Server said: " + summary, 2},
        {{{200, statusOnly(2, "bad alg")}}, "TSA rejected request. Status: 2 — bad alg", 1},
        {{{200, statusOnly(2)}}, "TSA rejected request. Status: 2", 1},
        {{{200, statusOnly(0)}}, "TSA response missing timestamp token", 1},
        {{{200, "not der"}}, "Timestamp request failed: the TSA response is not valid DER", 1},
    };
    for (const auto &row : rows) {
        // A server of its own for each row keeps the request count and unused scripted replies
        // from reaching the next row.
        test::LocalTsa server;
        server.script(row.replies);
        auto result = TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, server.url(), {}, {});
        ASSERT_TRUE(result.isFailure());
        EXPECT_EQ(result.exception().kind(), core::AppException::Kind::crypto);
        EXPECT_EQ(result.exception().message(), row.message);
        EXPECT_EQ(server.requests().size(), row.requests) << row.message;
    }
}

TEST_F(TsaClientTest, BasicAuthOnlyWithAUserName) {
    // A user name without a password is sent as the name, a colon and nothing after it, with the
    // name in UTF-8.
    ASSERT_TRUE(TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, tsa.url(), "kullanıcı", std::nullopt));
    ASSERT_TRUE(
        TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, tsa.url(), "", core::SecureString("secret")));
    ASSERT_TRUE(TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, tsa.url(), "u", core::SecureString("p:w")));
    const auto requests = tsa.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Basic " + crypto::base64Encode(core::asBytes("kullanıcı:")));
    // The empty user name suppresses the header even though a password was given.
    EXPECT_FALSE(requests[1].header("Authorization"));
    // This decodes to "u:p:w". The colon inside the password goes out unescaped, since the first
    // colon is the one that ends the user name.
    EXPECT_EQ(requests[2].header("Authorization"), "Basic dTpwOnc=");
}

core::CertificateInfo serverCertificate(const std::string &name) {
    core::CertificateInfo info;
    info.derBytes = test::serverPkiCertificate(name);
    return info;
}

// Every answer that is not for this request, or not signed as it claims, is refused with the
// reason a person reads; nothing of it comes back.
TEST_F(TsaClientTest, AnswersThatDoNotHoldAreRefused) {
    using Mode = test::LocalTsa::Mode;
    // Each mode spoils one property of the answer, so the message shows which check refused it.
    const struct {
        Mode mode;
        std::string message;
    } rows[] = {
        {Mode::otherNonce, "the timestamp answers another request"},
        {Mode::otherImprint, "the timestamp is for other data than was sent"},
        {Mode::foreignKey, "the timestamp's signature does not verify"},
        {Mode::notForTimestamps, "the timestamp server's certificate is not meant for timestamps"},
    };
    for (const auto &row : rows) {
        test::LocalTsa server(row.mode);
        auto result = TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, server.url(), {}, {});
        ASSERT_TRUE(result.isFailure()) << row.message;
        EXPECT_EQ(result.exception().kind(), core::AppException::Kind::crypto);
        EXPECT_EQ(result.exception().message(), row.message);
        EXPECT_EQ(server.requests().size(), 1u) << "a refused answer is not worth a second attempt";
    }
}

// A token without certificates is checked against the certificates handed in; when none of
// them signed it, it is kept (it answers this request) and says its signer was not checked.
TEST_F(TsaClientTest, TokenWithoutCertificateIsCheckedAgainstTheCertificatesHandedIn) {
    const auto tsaCert = serverCertificate("tsa");
    const auto caCert = serverCertificate("ca");
    // The certificates are handed in as a callable that returns a vector; the first row hands in
    // none. The CA certificate alone does not match the token's signer, so the second row still
    // ends unchecked. The lambdas refer to the two certificates above, which outlive the table.
    const struct {
        TimestampCertificates certificates;
        bool signerChecked;
    } rows[] = {
        {{}, false},
        {[&] { return std::vector{caCert}; }, false},
        {[&] {
             return std::vector{caCert, tsaCert};
         },
         true},
    };
    test::LocalTsa server(test::LocalTsa::Mode::withoutCertificate);
    for (const auto &row : rows) {
        auto result =
            TsaClient::requestTimestamp(digest, HashAlgorithm::sha256, server.url(), {}, {}, row.certificates);
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().signerChecked, row.signerChecked);
    }
    // A token signed by another key is refused also when the certificate it names comes from the
    // caller: the answer to a request that asked for no certificate.
    const SentTimestampRequest sent{digest, HashAlgorithm::sha256, core::Bytes{1, 2, 3, 4, 5, 6, 7, 8}};
    // Built from the same digest, hash and nonce as `sent`, so the forged token answers this
    // request correctly and its signature is the one thing left to fail.
    const auto request = TsaClient::buildRequest(sent.digest, sent.hash, sent.nonce, /*certReq=*/false);
    const auto forged = test::LocalTsa::grant(core::toString(request), test::LocalTsa::Mode::foreignKey);
    auto result = TsaClient::readResponse(forged, sent, [&] { return std::vector{tsaCert}; });
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.exception().message(), "the timestamp's signature does not verify");
    // The same bytes without a certificate are kept but marked unchecked, which shows that the
    // refusal above came from checking against the caller's certificate.
    result = TsaClient::readResponse(forged, sent);
    ASSERT_TRUE(result.isSuccess()) << result.exception().message();
    EXPECT_FALSE(result.value().signerChecked);
}

TEST(TsaClientNetwork, UnreachableServerIsReportedNotThrown) {
    int port;
    {
        test::LocalTsa closed;
        // The server is destroyed at the end of this block, leaving a port that was valid a moment
        // ago and has no listener. stoi stops at the slash, so "8080/tsa" gives 8080.
        port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
    }
    auto result = TsaClient::requestTimestamp(core::Bytes(32), HashAlgorithm::sha256,
                                              "http://127.0.0.1:" + std::to_string(port) + "/tsa", {}, {});
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(result.exception().message().starts_with("Timestamp request failed: ")) << result.exception().message();
    // A malformed URL takes the same path as a failed connection: a failure with the same prefix,
    // not an exception.
    result = TsaClient::requestTimestamp(core::Bytes(32), HashAlgorithm::sha256, "not a url", {}, {});
    EXPECT_TRUE(result.exception().message().starts_with("Timestamp request failed: "));
}

TEST(TsaClientNetwork, ServerThatHangsPastTheTimeLimitIsAFailure) {
    // Both variables are atomic because the handler runs on a server thread. They are declared
    // before the server so that they outlive it and its handler.
    std::atomic<int> requests{0};
    std::atomic<bool> released{false};
    // The handler holds the answer back until the client has given up (3 s at most), so the
    // server's shutdown does not wait out a fixed delay.
    test::LocalHttpServer hanging([&](const httplib::Request &, httplib::Response &res) {
        ++requests;
        // At most 300 rounds of 10 ms, ten times the client's limit of 300 ms. Should an assertion
        // end the test before `released` is set, the handler still comes to an end by itself.
        for (int i = 0; i < 300 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 200;
    });
    const auto result = TsaClient::requestTimestamp(core::Bytes(32), HashAlgorithm::sha256, hanging.url("/tsa"), {}, {},
                                                    {}, std::chrono::milliseconds(300));
    ASSERT_TRUE(result.isFailure());
    const auto &message = result.exception().message();
    EXPECT_TRUE(message.starts_with("Timestamp request failed: ")) << message;
    // The prefix alone would also fit a refused connection; the words "timed out" prove that the
    // time limit ended the call.
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
    EXPECT_EQ(requests, 1) << "a timeout is not one of the answers worth a second attempt";
    released = true;
}

}  // namespace
}  // namespace tavrel::net
