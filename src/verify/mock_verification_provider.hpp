// Reads the imitation signatures the simulated signing provider writes (a JSON object marked
// "mock": true). It recognises them and shows who they claim to be from, but never calls one valid:
// anyone can write such a file, so the verdict is always "could not be conclusively verified".
// Depends on core, crypto, asn1, x509, cms, pdf, xml, trust and net.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/providers.hpp"
#include "core/time.hpp"

namespace tavrel::verify {

class MockVerificationProvider final : public core::VerificationProvider {
public:
    static constexpr const char *kMockWarning = "This is a mock signature - not legally binding";

    explicit MockVerificationProvider(std::chrono::milliseconds delay = std::chrono::milliseconds{400},
                                      const core::Clock &clock = core::SystemClock::instance())
        : delay_(delay), clock_(clock) {}

    core::Result<core::VerificationResult> verify(const core::VerificationRequest &request) override;

    // The verdict on a text: a mock signature object, or anything else ("format not recognized").
    core::VerificationResult _readSignatureText(std::string_view text) const;

private:
    std::chrono::milliseconds delay_;
    const core::Clock &clock_;
};

}  // namespace tavrel::verify
