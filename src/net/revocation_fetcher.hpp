// Downloads OCSP answers and CRLs for the revocation checker, which itself never touches the
// network: the verifier hands this fetcher in through x509::RevocationOptions::fetcher.
// Depends on core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace tavrel::net {

// POSTs `ocspRequest` as "application/ocsp-request" when it is given, GETs `url` otherwise; the
// whole exchange, connecting included, within `timeout`. None on a transport failure, an HTTP
// status other than 200, or a body beyond `maxBytes` (the transfer stops there).
std::optional<core::Bytes> fetchRevocationData(const std::string &url, const core::Bytes *ocspRequest,
                                               std::chrono::milliseconds timeout, std::size_t maxBytes);

// fetchRevocationData as a value of x509::RevocationFetcher (the same function type).
using RevocationFetchFunction = std::function<std::optional<core::Bytes>(
    const std::string &url, const core::Bytes *ocspRequest, std::chrono::milliseconds timeout, std::size_t maxBytes)>;
RevocationFetchFunction defaultRevocationFetcher();

}  // namespace tavrel::net
