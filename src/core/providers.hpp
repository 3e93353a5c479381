// The provider interfaces behind which the PKCS#11, mock and verification implementations sit.
// Every operation is a plain blocking call; callers choose the thread (see DESIGN.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/models.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"

namespace tavrel::core {

class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    virtual Result<std::vector<TokenInfo>> getAvailableTokens() = 0;
    virtual VoidResult login(const std::string &tokenId, const std::string &pin) = 0;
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
    // `progress` hears how much of the file has been read; it may be empty.
    virtual Result<SigningResult> sign(const SigningRequest &request, const std::string &pin,
                                       const ProgressCallback &progress) = 0;
    Result<SigningResult> sign(const SigningRequest &request, const std::string &pin) { return sign(request, pin, {}); }
    virtual Result<VerificationResult> verify(const VerificationRequest &request) = 0;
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
