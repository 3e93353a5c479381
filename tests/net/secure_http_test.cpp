/*
 * Runs the HTTP client against servers started inside the test, over plain HTTP and over TLS with
 * certificates from a test authority. A request is tried first with the usual trust set and, after
 * a certificate failure, again with the configured bundle. The TLS tests tell the attempts apart
 * by how many requests the server saw, since a failed handshake leaves none. Results come back as
 * success or failure values, except that what a body sink throws passes through to the caller.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <stdexcept>
#include <string>

#include "net/secure_http.hpp"
#include "support/local_servers.hpp"
#include "support/test_support.hpp"

namespace tavrel::net {
namespace {

// Reflects the X-Test header and the body, so a response proves what the client really sent.
void hello(const httplib::Request &req, httplib::Response &res) {
    res.set_header("X-Echo", req.get_header_value("X-Test"));
    res.set_content("hello " + req.body, "text/plain");
}

class SecureHttpTest : public ::testing::Test {
protected:
    void SetUp() override { SecureHttp::setCaBundlePath(test::serverPki() / "ca.pem"); }
    // The bundle path is static and would otherwise carry over into later tests of the same
    // process.
    void TearDown() override { SecureHttp::setCaBundlePath({}); }
};

TEST_F(SecureHttpTest, PlainHttpGetAndPost) {
    test::LocalHttpServer server(hello);
    auto got = SecureHttp::get(server.url("/x"));
    ASSERT_TRUE(got.isSuccess()) << got.exception().message();
    EXPECT_EQ(got.value().status, 200);
    EXPECT_EQ(core::toString(got.value().body), "hello ");

    auto posted = SecureHttp::post(server.url("/y"), core::toBytes("data"), {{"X-Test", "42"}});
    ASSERT_TRUE(posted.isSuccess());
    EXPECT_EQ(core::toString(posted.value().body), "hello data");
    // The server sent "X-Echo"; response header names are stored in lower case, so lookups must
    // use that form.
    EXPECT_EQ(posted.value().headers.at("x-echo"), "42");

    std::string streamed;
    HttpRequest request;
    request.url = server.url("/z");
    auto sent = SecureHttp::send(request, [&](core::ByteView chunk) {
        streamed += core::toString(chunk);
        // Returning true lets the transfer go on. With a sink the body goes there and the
        // response's own body stays empty.
        return true;
    });
    ASSERT_TRUE(sent.isSuccess());
    EXPECT_EQ(streamed, "hello ");
    EXPECT_TRUE(sent.value().body.empty());
}

// The body sink runs inside libcurl: what it throws reaches the caller once libcurl has returned,
// and nothing more is handed to the sink after it threw.
TEST_F(SecureHttpTest, WhatTheBodySinkThrowsReachesTheCaller) {
    test::LocalHttpServer server([](const httplib::Request &, httplib::Response &res) {
        // 4 MiB is far more than libcurl usually hands over at once, so a sink still called after
        // throwing would be counted more than once.
        res.set_content(std::string(std::size_t{4} << 20, 'x'), "application/octet-stream");
    });
    HttpRequest request;
    request.url = server.url("/large");
    int calls = 0;
    const auto refuse = [&](core::ByteView) -> bool {
        ++calls;
        throw std::length_error("The download is larger than allowed.");
    };
    EXPECT_THROW((void)SecureHttp::send(request, refuse), std::length_error);
    EXPECT_EQ(calls, 1);
    // A full download afterwards shows that the aborted transfer does not disturb later requests.
    const auto again = SecureHttp::get(server.url("/large"));
    ASSERT_TRUE(again.isSuccess()) << again.exception().message();
    EXPECT_EQ(again.value().body.size(), std::size_t{4} << 20);
}

TEST_F(SecureHttpTest, ServerKnownOnlyToOurBundleSucceedsOnTheSecondAttempt) {
    const auto &pki = test::serverPki();
    // This certificate comes from the authority in the bundle that SetUp() configured, which the
    // system's trust set does not know.
    test::LocalHttpServer server(hello, pki / "server.pem", pki / "server.key");
    auto got = SecureHttp::get(server.url("/"));
    ASSERT_TRUE(got.isSuccess()) << got.exception().message();
    EXPECT_EQ(core::toString(got.value().body), "hello ");
    EXPECT_EQ(server.requests().size(), 1u);  // the first attempt never got past the handshake
}

// Neither trust set accepts this certificate, so the retry fails too and no request reaches the
// handler.
TEST_F(SecureHttpTest, ServerInvalidForBothTrustSetsFails) {
    const auto &pki = test::serverPki();
    test::LocalHttpServer server(hello, pki / "rogue.pem", pki / "rogue.key");
    auto got = SecureHttp::get(server.url("/"));
    ASSERT_TRUE(got.isFailure());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(got.exception().message().find("certificate"), std::string::npos) << got.exception().message();
}

TEST_F(SecureHttpTest, MissingBundlePassesTheFirstFailureOn) {
    const auto &pki = test::serverPki();
    test::LocalHttpServer server(hello, pki / "server.pem", pki / "server.key");
    // Replaces the path from SetUp(), so there is nothing to retry with and the first attempt's
    // failure must be returned.
    SecureHttp::setCaBundlePath(pki / "no-such-bundle.pem");
    auto got = SecureHttp::get(server.url("/"));
    ASSERT_TRUE(got.isFailure());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SecureHttpTest, RefusedConnectionIsNotACertificateError) {
    int port;
    {
        // The inner block ends the server before the request, leaving a port number on which
        // nothing listens.
        test::LocalHttpServer closed(hello);
        port = closed.port();
    }
    auto got = SecureHttp::get("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(got.isFailure());
    EXPECT_FALSE(SecureHttp::isCertificateError(7, got.exception().message()));
}

TEST(SecureHttpClassify, CertificateErrorsByCodeOrText) {
    EXPECT_TRUE(SecureHttp::isCertificateError(60, "SSL certificate problem"));
    EXPECT_TRUE(SecureHttp::isCertificateError(35, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"));
    // 56 is libcurl's general receive error, so here it is the text that marks a certificate
    // problem. Codes 7 (could not connect) and 28 (timeout) must not count, or a bundle retry
    // would follow a plain network failure.
    EXPECT_TRUE(SecureHttp::isCertificateError(56, "... unable to get local issuer certificate"));
    EXPECT_FALSE(SecureHttp::isCertificateError(7, "Failed to connect to 127.0.0.1 port 9"));
    EXPECT_FALSE(SecureHttp::isCertificateError(28, "Operation timed out"));
}

}  // namespace
}  // namespace tavrel::net
