// HTTP(S) access to the maker's server and to timestamp servers. Every request is sent first
// trusting the system's root certificates; only when that fails with a certificate or TLS error
// is it sent once more trusting exactly the program's own CA bundle (assets/tls/cacert.pem).
// Proxies named in the environment (http_proxy, https_proxy, no_proxy) are honoured.
// Depends on core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace tavrel::net {

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    core::Bytes body;
    // The whole exchange of one attempt; zero means no limit.
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connectTimeout{15'000};
    // Called once with the final response's status and headers (body empty) before its first
    // body chunk reaches a streaming sink: the sink's owner learns the status and the length.
    std::function<void(const HttpResponse &head)> onHead;
};

struct HttpResponse {
    long status = 0;
    // Header names in lower case, as received; repeated headers keep their last value.
    std::map<std::string, std::string> headers;
    core::Bytes body;
};

// Receives the body as it arrives; return false to stop the transfer.
using BodySink = std::function<bool(core::ByteView chunk)>;

class SecureHttp {
public:
    static core::Result<HttpResponse> get(const std::string &url,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
    static core::Result<HttpResponse> post(const std::string &url, core::Bytes body,
                                           std::vector<std::pair<std::string, std::string>> headers,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
    // The full request; the response body is kept in the result.
    static core::Result<HttpResponse> send(const HttpRequest &request);
    // The full request with the body streamed to `sink` (the result's body stays empty).
    static core::Result<HttpResponse> send(const HttpRequest &request, const BodySink &sink);

    // The program's CA bundle: assets/tls/cacert.pem beside the executable unless set here
    // (tests, packaging).
    static void setCaBundlePath(std::filesystem::path path);
    static std::filesystem::path caBundlePath();

    // Whether a failure text from the first attempt is a certificate or TLS error, which is
    // the only kind of failure that earns a second attempt.
    static bool isCertificateError(int curlCode, const std::string &message);
};

}  // namespace tavrel::net
