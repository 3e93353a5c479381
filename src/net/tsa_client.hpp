// RFC 3161 timestamp tokens for a digest, from the timestamp server in the settings. A token is
// handed back only when it answers the request that was sent and its signature holds.
// Depends on core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/models.hpp"
#include "core/result.hpp"
#include "core/secure_string.hpp"

namespace tavrel::net {

// A token as received, and whether its signer was found and its signature checked.
struct TimestampToken {
    core::Bytes der;
    bool signerChecked = false;
};

// Certificates to look for the timestamp's signer among when the token carries none (the trust
// store's anchors, a trust list). Called only when needed.
using TimestampCertificates = std::function<std::vector<core::CertificateInfo>()>;

// What one attempt asked for: the answer must repeat it.
struct SentTimestampRequest {
    core::Bytes digest;
    core::HashAlgorithm hash = core::HashAlgorithm::sha256;
    core::Bytes nonce;  // big-endian, as drawn
};

class TsaClient {
public:
    static constexpr std::chrono::seconds kAttemptTimeout{30};

    // The checked token, or a CryptoException with the message to show. A request the server
    // refuses with HTTP 400 or 500 is tried once more without asking for the certificate; if that
    // fails too, the first failure is returned.
    static core::Result<TimestampToken> requestTimestamp(core::ByteView digest, core::HashAlgorithm hash,
                                                         const std::string &url,
                                                         const std::optional<std::string> &username,
                                                         const std::optional<core::SecureString> &password,
                                                         const TimestampCertificates &certificates = {},
                                                         std::chrono::milliseconds attemptTimeout = kAttemptTimeout);

    // One exchange.
    static core::Result<TimestampToken> _attempt(core::ByteView digest, core::HashAlgorithm hash,
                                                 const std::string &url, const std::optional<std::string> &username,
                                                 const std::optional<core::SecureString> &password, bool certReq,
                                                 const TimestampCertificates &certificates = {},
                                                 std::chrono::milliseconds timeout = kAttemptTimeout);

    // The DER TimeStampReq with the given nonce (8 bytes, top bit clear).
    static core::Bytes buildRequest(core::ByteView digest, core::HashAlgorithm hash, core::ByteView nonce,
                                    bool certReq);

    // A TimeStampResp body read and its token checked against what was sent: the status, the
    // nonce, the message imprint, the signature with the signer's certificate (from the token or
    // else from `certificates`) and that certificate's timeStamping usage.
    static core::Result<TimestampToken> readResponse(core::ByteView body, const SentTimestampRequest &sent,
                                                     const TimestampCertificates &certificates = {});

    // An error body reduced to one line of at most 240 characters (then "…").
    static std::string _summarizeBody(core::ByteView body);
};

}  // namespace tavrel::net
