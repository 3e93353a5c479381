// Real servers on 127.0.0.1 for tests: plain or TLS HTTP, and an RFC 3161 timestamp authority
// built on OpenSSL's own TSA responder.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "support/test_support.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tavrel::test {

// The test PKI of make-server-pki.sh, made once per test program in a temporary folder.
const std::filesystem::path &serverPki();
// The DER of one of its certificates ("tsa", "ca", ...).
core::Bytes serverPkiCertificate(const std::string &name);
// `openssl ts -verify` of a token against the test TSA, its imprint compared with `digest`; true
// when OpenSSL says "Verification: OK", else false with its words in `diagnostics`.
bool opensslVerifiesToken(core::ByteView token, core::ByteView digest, std::string &diagnostics);

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::optional<std::string> header(const std::string &name) const;
};

class LocalHttpServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // TLS when a certificate and key are given.
    explicit LocalHttpServer(Handler handler, const std::filesystem::path &cert = {},
                             const std::filesystem::path &key = {});
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    std::string url(const std::string &path = "/") const;
    int port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// Answers POSTed TimeStampReqs. Each request takes the next scripted reply; when none is left
// it grants the request with a real token signed by the test TSA certificate, spoiled as the
// mode says.
class LocalTsa {
public:
    struct Reply {
        int httpStatus = 200;
        std::string body;  // sent as is
    };
    enum class Mode {
        good,
        otherImprint,        // the token covers a digest that differs in its last byte
        otherNonce,          // the token carries the request's nonce plus one
        foreignKey,          // signed by a key that is not the key of the certificate it carries
        notForTimestamps,    // carries a copy of the TSA certificate without the timeStamping usage
        withoutCertificate,  // carries no certificate, whatever the request asked
    };

    explicit LocalTsa(Mode mode = Mode::good);
    std::string url() const { return server_.url("/tsa"); }
    void script(std::deque<Reply> replies);
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }

    // A DER TimeStampResp for a request, made by OpenSSL's responder with the test TSA.
    static core::Bytes grant(const std::string &requestDer, Mode mode = Mode::good);

private:
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    Mode mode_;
    LocalHttpServer server_;
};

// `openssl ocsp` answering for the certificates of `ca` from an index file (OpenSSL's "ca"
// database format), signing as `signer`, on a port the kernel picks; stopped with the object or
// by stop(), after which its address refuses connections.
class OcspResponder {
public:
    OcspResponder(const std::filesystem::path &dir, const std::string &name, const std::filesystem::path &index,
                  const std::filesystem::path &caPem, const std::filesystem::path &signerPem,
                  const std::filesystem::path &signerKey);
    ~OcspResponder() { stop(); }
    OcspResponder(const OcspResponder &) = delete;
    OcspResponder &operator=(const OcspResponder &) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void stop();

private:
    std::optional<BackgroundProcess> process_;
    int port_ = 0;
};

}  // namespace tavrel::test
