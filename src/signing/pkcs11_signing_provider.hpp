// Signing through a PKCS#11 token: log in, find the certificate's private key, and write a
// CAdES (detached .p7s), PAdES (PDF incremental update) or XAdES (enveloping XML) signature.
// Files are read in chunks and outputs appear only when the whole signing succeeded.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/providers.hpp"
#include "core/time.hpp"
#include "net/tsa_client.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"

namespace tavrel::signing {

struct TimestampSettings {
    std::optional<std::string> url;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // Where to look for the timestamp's signer when the server sends no certificate with it
    // (the trust store's anchors); without it such a timestamp is embedded unchecked, with a warning.
    net::TimestampCertificates certificates;
};

class Pkcs11SigningProvider final : public core::SigningProvider {
public:
    Pkcs11SigningProvider(std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokenProvider, TimestampSettings timestamp,
                          const core::Clock &clock = core::SystemClock::instance());

    using core::SigningProvider::sign;
    core::Result<core::SigningResult> sign(const core::SigningRequest &request, const std::string &pin,
                                           const core::ProgressCallback &progress) override;
    // Verification has its own provider; this one answers a fixed indeterminate result.
    core::Result<core::VerificationResult> verify(const core::VerificationRequest &request) override;

    const std::shared_ptr<pkcs11::Pkcs11TokenProvider> &tokenProvider() const { return tokenProvider_; }

    // MIME type by file name ending, for the XAdES data object.
    static std::string _guessMimeType(const std::string &fileName);
    // Hex text to bytes, two characters at a time; a last single character is ignored.
    static core::Bytes _hexToBytes(const std::string &hex);

private:
    struct TokenKey;  // the library, session and key handle of one signing

    core::Result<core::SigningResult> _signCades(const TokenKey &key, const core::SigningRequest &request,
                                                 const core::ProgressCallback &progress);
    core::Result<core::SigningResult> _signPades(const TokenKey &key, const core::SigningRequest &request,
                                                 const core::ProgressCallback &progress);
    core::Result<core::SigningResult> _signXades(const TokenKey &key, const core::SigningRequest &request,
                                                 const core::ProgressCallback &progress);
    // The CMS signature value of a hash: raw ECDSA turned into DER, or PKCS#1 v1.5 over the DigestInfo.
    core::Result<core::Bytes> _signCms(const TokenKey &key, core::ByteView hash, core::HashAlgorithm algorithm,
                                       const std::string &keyAlgorithm);
    // The XML-DSig signature value: raw r||s for EC, PKCS#1 v1.5 over the DigestInfo for RSA.
    core::Result<core::Bytes> _signXmlDsig(const TokenKey &key, core::ByteView hash, core::HashAlgorithm algorithm,
                                           const std::string &keyAlgorithm);
    // The checked timestamp token over `stamped` (the CMS signature value, or the canonical
    // ds:SignatureValue element), none for the basic level.
    core::Result<std::optional<net::TimestampToken>> _timestamp(core::ByteView stamped,
                                                                const core::SigningRequest &request);
    // The result for a written signature, with the level it has and what the person should know.
    static core::SigningResult _result(std::string outputPath, const core::SigningRequest &request,
                                       const std::optional<net::TimestampToken> &token);

    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokenProvider_;
    TimestampSettings timestamp_;
    const core::Clock &clock_;
};

}  // namespace tavrel::signing
