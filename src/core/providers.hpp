// The provider interfaces behind which the PKCS#11, mock and verification implementations sit.
// Every operation is a plain blocking call; callers choose the thread (see DESIGN.md).
#pragma once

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
