/*
 * Simulates a card and its certificates in memory, with short waits in place of the reader's
 * delays. The two providers share no state, only the token id: mockToken hands it out, and login
 * and getCertificates answer just for that id. A login is not remembered, so certificates can be
 * listed without one. Waiting goes through the given Sleeper, which lets a caller run both without
 * real delays.
 */
#include "pkcs11/mock_token_provider.hpp"

#include <openssl/evp.h>

#include <thread>

#include "crypto/encoding.hpp"

namespace tavrel::pkcs11 {
namespace {

using namespace std::chrono_literals;

// Forty hex digits are the first 20 of the digest's 32 bytes, the length of a SHA-1 thumbprint.
std::string sha256Hex40(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return crypto::toHexLower(core::ByteView(digest, length)).substr(0, 40);
}

core::CertificateInfo mockCertificate(const std::string &id, const std::string &subject, const std::string &serial,
                                      core::DateTime notBefore, core::DateTime notAfter,
                                      std::vector<std::string> usages, bool qualified, const std::string &der) {
    core::CertificateInfo c;
    c.id = id;
    c.subject = subject;
    c.issuer = "CN=Tavrel Test CA,O=Tavrel,C=TR";
    c.serialNumber = serial;
    c.notBefore = notBefore;
    c.notAfter = notAfter;
    c.keyAlgorithm = "RSA";
    c.keySize = 2048;
    c.keyUsages = std::move(usages);
    // Hashed from the id, not from the certificate bytes, so the thumbprint stays the same for as
    // long as the id does.
    c.thumbprint = sha256Hex40(id);
    // The text's own bytes; the texts passed below are not ASN.1, so code that parses the
    // certificate cannot read them.
    c.derBytes = core::toBytes(der);
    c.tokenId = MockTokenProvider::kTokenId;
    c.isQualified = qualified;
    return c;
}

}  // namespace

Sleeper realSleeper() {
    return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

core::TokenInfo MockTokenProvider::mockToken() {
    core::TokenInfo token{kTokenId,
                          "Mock Smart Card",
                          "Tavrel Mock",
                          "Virtual Token v1.0",
                          "MOCK-SN-001",
                          core::TokenSlotState::tokenPresent,
                          0,
                          false};
    token.tokenInitialized = true;  // it asks for a PIN like an ordinary card
    return token;
}

core::Result<std::vector<core::TokenInfo>> MockTokenProvider::getAvailableTokens() {
    sleep_(300ms);
    return std::vector<core::TokenInfo>{mockToken()};
}

// The wait comes before both checks, so failures take as long as successes. The token is checked
// before the PIN, and wrong PINs are not counted: the right one works after any number of them.
core::VoidResult MockTokenProvider::login(const std::string &tokenId, const core::SecureString &pin) {
    sleep_(200ms);
    if (tokenId != kTokenId) return core::TokenException("Token not found");
    if (!pin.equals(kTestPin)) return core::PinException(core::Message{"pinInvalid"});
    return core::ok();
}

// Succeeds for whatever id it is given, as login keeps nothing to undo.
core::VoidResult MockTokenProvider::logout(const std::string &) {
    return core::ok();
}

MockCertificateProvider::MockCertificateProvider(const core::Clock &clock, Sleeper sleeper)
    : sleep_(std::move(sleeper)) {
    // The clock is read once, so the dates of the three certificates agree with each other. They
    // are fixed here and do not move with the clock: the first two run from 365 days before to 365
    // days after construction, the third ended one day before it.
    const core::DateTime now = clock.now();
    const auto days = [](int n) { return std::chrono::hours(24 * n); };
    certificates_ = {
        mockCertificate("mock-cert-signing-001", "CN=Test User,O=Tavrel Test,C=TR", "01A2B3C4D5", now - days(365),
                        now + days(365), {"digitalSignature", "nonRepudiation"}, true, "MOCK-DER-SIGNING-CERT"),
        mockCertificate("mock-cert-auth-001", "CN=Test User Auth,O=Tavrel Test,C=TR", "01A2B3C4D6", now - days(365),
                        now + days(365), {"digitalSignature"}, false, "MOCK-DER-AUTH-CERT"),
        mockCertificate("mock-cert-expired-001", "CN=Expired User,O=Tavrel Test,C=TR", "01A2B3C4D7", now - days(730),
                        now - days(1), {"digitalSignature", "nonRepudiation"}, false, "MOCK-DER-EXPIRED-CERT"),
    };
}

core::Result<std::vector<core::CertificateInfo>> MockCertificateProvider::getCertificates(const std::string &tokenId) {
    sleep_(200ms);
    if (tokenId != MockTokenProvider::kTokenId) return core::CertificateException("Token not found");
    return certificates_;
}

}  // namespace tavrel::pkcs11
