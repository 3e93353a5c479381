// The provider interfaces behind which the PKCS#11, mock and verification implementations sit.
// Every operation is a plain blocking call; callers choose the thread (see DESIGN.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/models.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"
#include "core/secure_string.hpp"

namespace tavrel::core {

class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    virtual Result<std::vector<TokenInfo>> getAvailableTokens() = 0;
    // Logs in to the token with the PIN (a PIN pad token takes it on the reader and `pin` may be
    // empty). The PIN is read in place and never copied.
    virtual VoidResult login(const std::string &tokenId, const SecureString &pin) = 0;
    virtual VoidResult logout(const std::string &tokenId) = 0;
};

class CertificateProvider {
public:
    virtual ~CertificateProvider() = default;
    virtual Result<std::vector<CertificateInfo>> getCertificates(const std::string &tokenId) = 0;
};

class SigningProvider {
public:
    virtual ~SigningProvider() = default;
    // `progress` hears how much of the file has been read; it may be empty. The PIN is read in
    // place and never copied.
    virtual Result<SigningResult> sign(const SigningRequest &request, const SecureString &pin,
                                       const ProgressCallback &progress) = 0;
    Result<SigningResult> sign(const SigningRequest &request, const SecureString &pin) {
        return sign(request, pin, {});
    }

    // Several files with one PIN. Each file's outcome stands on its own: a failure leaves no output
    // for that file and does not stop the others. `progress` hears which file is being read and how
    // far; `finished` hears each outcome as soon as it is known. Outcomes come back in request order.
    // This form signs one file after the other; a provider that can keep the token logged in across
    // the files does better.
    using BatchProgress = std::function<void(std::size_t index, std::uint64_t done, std::uint64_t total)>;
    using BatchFinished = std::function<void(std::size_t index, const Result<SigningResult> &outcome)>;
    virtual std::vector<Result<SigningResult>> signBatch(const std::vector<SigningRequest> &requests,
                                                         const SecureString &pin, const BatchProgress &progress,
                                                         const BatchFinished &finished);
};

class VerificationProvider {
public:
    virtual ~VerificationProvider() = default;
    virtual Result<VerificationResult> verify(const VerificationRequest &request) = 0;
};

class LogRepository {
public:
    virtual ~LogRepository() = default;
    // Returns at once; the write to disk happens in the background.
    virtual void log(LogLevel level, const std::string &source, const std::string &message,
                     const std::optional<std::string> &details = std::nullopt,
                     const std::optional<std::string> &stack = std::nullopt) = 0;
    // Entries at `filter` and above, newest first.
    virtual std::vector<LogEntry> getEntries(std::optional<LogLevel> filter = std::nullopt) const = 0;
    virtual void clear() = 0;
};

}  // namespace tavrel::core
