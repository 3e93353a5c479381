// RFC 3161 timestamp tokens for a digest, from the timestamp server in the settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/result.hpp"

namespace tavrel::net {

class TsaClient {
public:
    static constexpr std::chrono::seconds kAttemptTimeout{30};

    // The token's DER bytes as received, or a CryptoException with the message to show. A request
    // the server refuses with a text containing "500", "400" or "parse" is tried once more without
    // asking for the certificate; if that fails too, the first failure is returned.
    static core::Result<core::Bytes> requestTimestamp(core::ByteView digest, core::HashAlgorithm hash,
                                                      const std::string &url,
                                                      const std::optional<std::string> &username,
                                                      const std::optional<std::string> &password,
                                                      std::chrono::milliseconds attemptTimeout = kAttemptTimeout);

    // One exchange.
    static core::Result<core::Bytes> _attempt(core::ByteView digest, core::HashAlgorithm hash, const std::string &url,
                                              const std::optional<std::string> &username,
                                              const std::optional<std::string> &password, bool certReq,
                                              std::chrono::milliseconds timeout = kAttemptTimeout);

    // The DER TimeStampReq with the given nonce (8 bytes, top bit clear).
    static core::Bytes buildRequest(core::ByteView digest, core::HashAlgorithm hash, core::ByteView nonce,
                                    bool certReq);

    // An error body reduced to one line of at most 240 characters (then "…").
    static std::string _summarizeBody(core::ByteView body);
};

}  // namespace tavrel::net
