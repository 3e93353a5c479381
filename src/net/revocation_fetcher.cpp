// The implementation of what revocation_fetcher.hpp declares;
// it may use core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#include "net/revocation_fetcher.hpp"

#include "net/secure_http.hpp"

namespace tavrel::net {

std::optional<core::Bytes> fetchRevocationData(const std::string &url, const core::Bytes *ocspRequest,
                                               std::chrono::milliseconds timeout, std::size_t maxBytes) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.connectTimeout = timeout;
    if (ocspRequest != nullptr) {
        request.method = "POST";
        request.headers = {{"Content-Type", "application/ocsp-request"}};
        request.body = *ocspRequest;
    }
    // The size is checked as the body arrives, so a hostile endpoint cannot make us hold more.
    core::Bytes body;
    bool tooLarge = false;
    const BodySink sink = [&](core::ByteView chunk) {
        if (chunk.size() > maxBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
    };
    const auto response = SecureHttp::send(request, sink);
    if (!response || tooLarge || response.value().status != 200) return std::nullopt;
    return body;
}

RevocationFetchFunction defaultRevocationFetcher() {
    return fetchRevocationData;
}

}  // namespace tavrel::net
