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

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tavrel::test {

// The test PKI of make-server-pki.sh, made once per test program in a temporary folder.
const std::filesystem::path &serverPki();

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
// it grants the request with a real token signed by the test TSA certificate.
class LocalTsa {
public:
    struct Reply {
        int httpStatus = 200;
        std::string body;  // sent as is
    };

    LocalTsa();
    std::string url() const { return server_.url("/tsa"); }
    void script(std::deque<Reply> replies);
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }

    // A DER TimeStampResp for a request, made by OpenSSL's responder with the test TSA.
    static core::Bytes grant(const std::string &requestDer);

private:
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    LocalHttpServer server_;
};

}  // namespace tavrel::test
