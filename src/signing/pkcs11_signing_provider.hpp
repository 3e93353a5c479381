// Signing through a PKCS#11 token: a CAdES (detached .p7s), PAdES (PDF incremental update) or
// XAdES (enveloping XML) signature. The file is read in chunks first; the token part - log in,
// find the certificate's private key, sign, log out - runs as one operation of the module's
// TokenSessionService, so no other front end logs in or out of the token meanwhile and no
// signing leaves the token logged in. Every token signature is checked against the
// certificate's public key before it is used, and outputs appear only when the whole signing
// succeeded. Network waits (the timestamp) happen after the token is given back.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/providers.hpp"
#include "core/time.hpp"
#include "net/tsa_client.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "signing/long_term_extension.hpp"
#include "signing/validation_data.hpp"

namespace tavrel::xml {
struct XadesPrepared;
}

namespace tavrel::signing {

struct TimestampSettings {
    std::optional<std::string> url;
    std::optional<std::string> username;
    std::optional<core::SecureString> password;
    // Where to look for the timestamp's signer when the server sends no certificate with it
    // (the trust store's anchors); without it such a timestamp is embedded unchecked, with a warning.
    net::TimestampCertificates certificates;

    // The stored password, in a wiping buffer of its own.
    static std::optional<core::SecureString> secret(const std::optional<core::SharedSecret> &stored) {
        if (!stored) return std::nullopt;
        return stored->copy();
    }
};

class Pkcs11SigningProvider final : public core::SigningProvider {
public:
    // `outputFolder`: where signed files go; empty means beside each input.
    Pkcs11SigningProvider(std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokenProvider, TimestampSettings timestamp,
                          const core::Clock &clock = core::SystemClock::instance(),
                          std::filesystem::path outputFolder = {});

    using core::SigningProvider::sign;
    core::Result<core::SigningResult> sign(const core::SigningRequest &request, const core::SecureString &pin,
                                           const core::ProgressCallback &progress) override;
    // Files signed with one certificate share one login: the token stays logged in, and held by
    // this batch, from the first file to the last. Requests for another certificate than the
    // first's are signed one at a time.
    std::vector<core::Result<core::SigningResult>> signBatch(const std::vector<core::SigningRequest> &requests,
                                                             const core::SecureString &pin,
                                                             const BatchProgress &progress,
                                                             const BatchFinished &finished) override;

    const std::shared_ptr<pkcs11::Pkcs11TokenProvider> &tokenProvider() const { return tokenProvider_; }
    // How long-term signatures get their validation data; by default the anchors of the timestamp
    // settings and the program's HTTP client.
    void setValidationDataOptions(ValidationDataOptions options) { validation_ = std::move(options); }

    // MIME type by file name ending, for the XAdES data object.
    static std::string _guessMimeType(const std::string &fileName);
    // Hex text to bytes, two characters at a time; a last single character is ignored.
    static core::Bytes _hexToBytes(const std::string &hex);

private:
    struct TokenKey;  // the token, the PIN and the certificate of one signing

    // One file, with failures of the flow turned into results.
    core::Result<core::SigningResult> _signOne(const TokenKey &key, const core::SigningRequest &request,
                                               const core::ProgressCallback &progress);
    // Where the signed form of `input` goes under `name`.
    std::filesystem::path _outputFor(const std::filesystem::path &input, const std::filesystem::path &name,
                                     const core::SigningRequest &request) const;

    core::Result<core::SigningResult> _signCades(const TokenKey &key, const core::SigningRequest &request,
                                                 const core::ProgressCallback &progress);
    core::Result<core::SigningResult> _signPades(const TokenKey &key, const core::SigningRequest &request,
                                                 const core::ProgressCallback &progress);
    core::Result<core::SigningResult> _signXades(const TokenKey &key, const core::SigningRequest &request,
                                                 const core::ProgressCallback &progress);
    // The token's signature of a hash, checked against the certificate: raw r||s for EC keys,
    // PKCS#1 v1.5 over the DigestInfo for RSA keys.
    core::Result<core::Bytes> _tokenSign(const TokenKey &key, core::ByteView hash, core::HashAlgorithm algorithm);
    // The CMS signature value of a hash: raw ECDSA turned into DER, or PKCS#1 v1.5 over the DigestInfo.
    core::Result<core::Bytes> _signCms(const TokenKey &key, core::ByteView hash, core::HashAlgorithm algorithm);
    // The SignedData of a content digest: signed attributes, the token's signature over them and,
    // above level B, the timestamp over that signature.
    struct SignedCms {
        core::Bytes der;
        std::optional<net::TimestampToken> timestamp;
    };
    core::Result<SignedCms> _signedData(const TokenKey &key, const core::SigningRequest &request,
                                        core::ByteView contentDigest, core::DateTime signingTime);
    // The checked timestamp token over `stamped` (the CMS signature value, or the canonical
    // ds:SignatureValue element), none for the basic level.
    core::Result<std::optional<net::TimestampToken>> _timestamp(core::ByteView stamped,
                                                                const core::SigningRequest &request);
    // The checked timestamp token over a digest made with the request's hash algorithm.
    core::Result<net::TimestampToken> _timestampDigest(core::ByteView digest, const core::SigningRequest &request);
    // The result for a written signature, with the level it has and what the person should know.
    static core::SigningResult _result(std::string outputPath, const core::SigningRequest &request,
                                       const std::optional<net::TimestampToken> &token,
                                       core::SignatureLevel made = core::SignatureLevel::baseline_t);
    // The long-term flows' context for one signing: the validation options, this provider's
    // timestamp server, the moment now and the request's hash.
    LongTermContext _longTerm(const core::SigningRequest &request);
    // The validation values and, for LTA, an ArchiveTimeStamp added to a XAdES signature about to
    // be written.
    core::Result<core::SignatureLevel> _extendXades(xml::XadesPrepared &prepared, core::ByteView signatureValue,
                                                    const std::filesystem::path &input,
                                                    const core::SigningRequest &request);

    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokenProvider_;
    TimestampSettings timestamp_;
    ValidationDataOptions validation_;
    const core::Clock &clock_;
    std::filesystem::path outputFolder_;
};

}  // namespace tavrel::signing
