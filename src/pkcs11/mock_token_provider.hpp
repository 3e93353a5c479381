// Stand-ins for the token and its certificates when the settings choose the simulated provider:
// one virtual token that accepts the test PIN "1234", and three fixed certificates on it.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "core/providers.hpp"
#include "core/time.hpp"

namespace tavrel::pkcs11 {

// How the mocks wait; tests pass one that records instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
Sleeper realSleeper();

class MockTokenProvider : public core::TokenProvider {
public:
    static constexpr const char *kTokenId = "mock-token-001";
    static constexpr const char *kTestPin = "1234";

    explicit MockTokenProvider(Sleeper sleeper = realSleeper()) : sleep_(std::move(sleeper)) {}

    core::Result<std::vector<core::TokenInfo>> getAvailableTokens() override;
    core::VoidResult login(const std::string &tokenId, const core::SecureString &pin) override;
    core::VoidResult logout(const std::string &tokenId) override;

    static core::TokenInfo mockToken();

private:
    Sleeper sleep_;
};

class MockCertificateProvider : public core::CertificateProvider {
public:
    explicit MockCertificateProvider(const core::Clock &clock = core::SystemClock::instance(),
                                     Sleeper sleeper = realSleeper());

    core::Result<std::vector<core::CertificateInfo>> getCertificates(const std::string &tokenId) override;

private:
    Sleeper sleep_;
    std::vector<core::CertificateInfo> certificates_;
};

}  // namespace tavrel::pkcs11
