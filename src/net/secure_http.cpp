// The implementation of what secure_http.hpp declares;
// it may use core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#include "net/secure_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "core/callback_guard.hpp"
#include "platform/executable_path.hpp"

namespace tavrel::net {
namespace {

// Sends HTTP requests through libcurl, one blocking exchange per perform call, and turns the
// outcome into a Result. send runs perform with the default trust store and, if isCertificateError
// accepts the failure and the CA bundle is readable, once more with that bundle. During a transfer
// libcurl calls onHeader and onBody, which fill a Transfer on perform's stack or hand the chunks
// to the caller's sink. Each attempt has its own handle and Transfer, so headers and buffered body
// of a failed one do not reach the next. The bundle override is shared between calls under a
// mutex.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureCurl() {
    // A function-local static is initialised once even when several threads arrive together, so
    // global setup is finished before the first handle is made.
    static CurlGlobal global;
    (void)global;
}

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::mutex bundleMutex;
std::optional<std::filesystem::path> bundleOverride;

struct Transfer {
    HttpResponse response;
    // Null means the body is collected in `response`.
    const BodySink *sink = nullptr;
    const HttpRequest *request = nullptr;
    CURL *curl = nullptr;
    bool headSeen = false;
    core::CallbackGuard guard;  // the callbacks run inside libcurl
};

std::size_t readBody(Transfer *t, char *data, std::size_t n) {
    const core::ByteView chunk(reinterpret_cast<const std::uint8_t *>(data), n);
    if (!t->headSeen && t->request->onHead) {
        t->headSeen = true;
        // perform fills in the status only after the transfer, so it is fetched here for onHead,
        // which runs before the first chunk is passed on. A response without a body does not
        // trigger onHead.
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
        t->request->onHead(t->response);
    }
    if (t->sink != nullptr) {
        // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR. A
        // sink that returns false therefore ends send with an error, and that code earns no second
        // attempt.
        return (*t->sink)(chunk) ? n : 0;
    }
    t->response.body.insert(t->response.body.end(), chunk.begin(), chunk.end());
    return n;
}

std::size_t readHeader(Transfer *t, char *data, std::size_t n) {
    std::string_view line(data, n);
    // A new status line (after a redirect or 100 Continue) starts a new set of headers.
    if (line.starts_with("HTTP/")) t->response.headers.clear();
    const auto colon = line.find(':');
    // Status lines without a colon and the blank line ending the headers are skipped.
    // "Content-Type: text/html\r\n" is stored as "content-type" with the value "text/html".
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        t->response.headers[name] = std::string(value);
    }
    return n;
}

std::size_t onBody(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    // An exception must not unwind through libcurl's C frames. The guard's fallback of 0 differs
    // from the size of a non-empty chunk, so libcurl aborts the transfer.
    return t->guard.run([&] { return readBody(t, data, size * count); }, std::size_t{0});
}

std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    return t->guard.run([&] { return readHeader(t, data, size * count); }, std::size_t{0});
}

struct Attempt {
    CURLcode code = CURLE_OK;
    std::string error;
    HttpResponse response;
};

// One exchange. `caBundle` set: trust exactly those certificates; else the system store.
Attempt perform(const HttpRequest &request, const BodySink *sink, const std::filesystem::path *caBundle) {
    ensureCurl();
    Attempt attempt;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        attempt.code = CURLE_FAILED_INIT;
        attempt.error = "cannot start an HTTP transfer";
        return attempt;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.sink = sink;
    transfer.request = &request;
    CURL *c = curl.get();
    transfer.curl = c;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Never follow a redirect from HTTPS down to plain HTTP or to another protocol.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // This covers redirects from plain HTTP as well: an http URL may be requested directly, but a
    // redirect from it can lead only to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // libcurl reads zero here as its own default connect timeout, not as no limit.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tavrel");
    if (caBundle != nullptr) {
        const std::string path = caBundle->string();
        curl_easy_setopt(c, CURLOPT_CAINFO, path.c_str());
        // Clears the default certificate directory, which would otherwise be trusted alongside the
        // bundle.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }

    Slist headers;
    for (const auto &[name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist *next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) break;
        // curl_slist_append returns the head of the list, the same pointer once the list is not
        // empty. Resetting without releasing first would free the list just extended.
        headers.release();
        headers.reset(next);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy this buffer, so the request must stay alive and unchanged until
        // the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, reinterpret_cast<const char *>(request.body.data()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    attempt.code = curl_easy_perform(c);
    // Has to come before the code is examined, so that an exception from a sink or onHead reaches
    // the caller as itself and not as a write error.
    transfer.guard.rethrow();
    if (attempt.code != CURLE_OK) {
        // libcurl may leave the buffer empty; its general text for the code then serves.
        attempt.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(attempt.code);
        return attempt;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    attempt.response = std::move(transfer.response);
    return attempt;
}

bool readable(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    // Peeking tells an empty file from a usable one, since opening an empty file succeeds.
    return in.good() && in.peek() != std::ifstream::traits_type::eof();
}

}  // namespace

bool SecureHttp::isCertificateError(int curlCode, const std::string &message) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return true;
        default: break;
    }
    // For codes not listed above, the error text can still mark the failure as a certificate
    // problem.
    for (const char *marker :
         {"CERTIFICATE_VERIFY_FAILED", "HandshakeException", "unable to get local issuer certificate"}) {
        if (message.find(marker) != std::string::npos) return true;
    }
    return false;
}

void SecureHttp::setCaBundlePath(std::filesystem::path path) {
    std::lock_guard lock(bundleMutex);
    bundleOverride = std::move(path);
}

std::filesystem::path SecureHttp::caBundlePath() {
    {
        std::lock_guard lock(bundleMutex);
        // Returns a copy made under the lock, so a later setCaBundlePath does not affect a path
        // already handed out.
        if (bundleOverride) return *bundleOverride;
    }
    return platform::assetsFolder() / "tls" / "cacert.pem";
}

core::Result<HttpResponse> SecureHttp::send(const HttpRequest &request) {
    return send(request, BodySink{});
}

core::Result<HttpResponse> SecureHttp::send(const HttpRequest &request, const BodySink &sink) {
    // An empty function must not be called, so it becomes null, which selects buffering. The
    // overload without a sink relies on this.
    const BodySink *sinkPtr = sink ? &sink : nullptr;
    Attempt first = perform(request, sinkPtr, nullptr);
    // A status such as 404 also arrives here as a success, because libcurl reports only transfer
    // failures; callers have to check the status.
    if (first.code == CURLE_OK) return std::move(first.response);
    if (!isCertificateError(static_cast<int>(first.code), first.error)) return core::AppException(first.error);

    // Only a certificate or TLS failure earns the second attempt, trusting our own bundle. A
    // bundle that is missing or empty passes the first failure on unchanged.
    const auto bundle = caBundlePath();
    if (!readable(bundle)) return core::AppException(first.error);
    // The timeout applies afresh to this attempt, so send can take about twice request.timeout.
    Attempt second = perform(request, sinkPtr, &bundle);
    if (second.code == CURLE_OK) return std::move(second.response);
    return core::AppException(second.error);
}

core::Result<HttpResponse> SecureHttp::get(const std::string &url, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = url;
    // With the default of zero only connecting is limited, by the 15 seconds set in HttpRequest.
    request.timeout = timeout;
    return send(request);
}

core::Result<HttpResponse> SecureHttp::post(const std::string &url, core::Bytes body,
                                            std::vector<std::pair<std::string, std::string>> headers,
                                            std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.timeout = timeout;
    return send(request);
}

}  // namespace tavrel::net
