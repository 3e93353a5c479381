// A signing provider without a token, for trying the window and the browser bridge: it writes
// recognisable imitation outputs (a JSON "signature" marked "mock": true) that no verifier
// accepts as valid.
#pragma once

#include <chrono>

#include "core/providers.hpp"
#include "core/time.hpp"

namespace tavrel::signing {

class MockSigningProvider final : public core::SigningProvider {
public:
    static constexpr const char *kDemoPin = "1234";

    explicit MockSigningProvider(std::chrono::milliseconds delay = std::chrono::milliseconds{500},
                                 const core::Clock &clock = core::SystemClock::instance())
        : delay_(delay), clock_(clock) {}

    using core::SigningProvider::sign;
    core::Result<core::SigningResult> sign(const core::SigningRequest &request, const core::SecureString &pin,
                                           const core::ProgressCallback &progress) override;

    std::string _buildMockSignature(const core::SigningRequest &request, const std::string &fileHashHex) const;
    static std::string _buildMockXmlSignature(const core::SigningRequest &request, const std::string &signature);

private:
    std::chrono::milliseconds delay_;
    const core::Clock &clock_;
};

}  // namespace tavrel::signing
