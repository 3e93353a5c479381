#include "signing/pkcs11_signing_provider.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "cms/cms_builder.hpp"
#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "crypto/signature_check.hpp"
#include "net/tsa_client.hpp"
#include "pdf/pades_helper.hpp"
#include "platform/driver_locations.hpp"
#include "platform/pending_file.hpp"
#include "signing/long_term_extension.hpp"
#include "xml/xades_builder.hpp"

namespace tavrel::signing {
namespace fs = std::filesystem;

namespace {

constexpr CK_MECHANISM_TYPE kEcdsa = 0x1041;    // CKM_ECDSA
constexpr CK_MECHANISM_TYPE kRsaPkcs = 0x0001;  // CKM_RSA_PKCS

bool isEcAlgorithm(const std::string &name) {
    return name == "EC" || name == "ECDSA";
}

// Raised inside a flow; the frame turns it into "Signing failed: " + text.
struct FlowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void commitOrThrow(platform::PendingFile &file) {
    if (auto ec = file.commit()) throw FlowError("cannot write " + file.target().string() + ": " + ec.message());
}

// The whole enveloping document, written in one pass over the signed file.
void assembleInto(platform::PendingFile &file, const xml::XadesPrepared &prepared, core::ByteView signatureValue,
                  const fs::path &input) {
    std::ofstream whole(file.path(), std::ios::binary | std::ios::trunc);
    xml::XadesBuilder::assemble(prepared, signatureValue, input, whole);
    whole.close();  // flushes: a full disk shows here, not in a destructor that cannot report it
    if (whole.fail()) throw FlowError("cannot write " + file.target().string());
}

}  // namespace

struct Pkcs11SigningProvider::TokenKey {
    std::shared_ptr<pkcs11::TokenSessionService> sessions;
    CK_SLOT_ID slot = 0;
    const core::SecureString &pin;
    const core::CertificateInfo &certificate;
    core::PinRisk pinRisk = core::PinRisk::any;
    // A batch's session, logged in once for all its files; without it each signature logs in
    // and out on its own.
    pkcs11::SignerSession *loggedIn = nullptr;
};

Pkcs11SigningProvider::Pkcs11SigningProvider(std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokenProvider,
                                             TimestampSettings timestamp, const core::Clock &clock,
                                             fs::path outputFolder)
    : tokenProvider_(std::move(tokenProvider)),
      timestamp_(std::move(timestamp)),
      clock_(clock),
      outputFolder_(std::move(outputFolder)) {
    validation_.anchors = timestamp_.certificates;
}

fs::path Pkcs11SigningProvider::_outputFor(const fs::path &input, const fs::path &name,
                                           const core::SigningRequest &request) const {
    if (request.outputFolder) return platform::pathFromUtf8(*request.outputFolder) / name;
    return (outputFolder_.empty() ? input.parent_path() : outputFolder_) / name;
}

LongTermContext Pkcs11SigningProvider::_longTerm(const core::SigningRequest &request) {
    return {validation_, [this, &request](core::ByteView digest) { return _timestampDigest(digest, request); },
            clock_.now(), request.hashAlgorithm};
}

core::Bytes Pkcs11SigningProvider::_hexToBytes(const std::string &hex) {
    core::Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Pkcs11SigningProvider::_guessMimeType(const std::string &fileName) {
    std::string lower = fileName;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto ends = [&](const char *suffix) { return lower.ends_with(suffix); };
    if (ends(".xml")) return "text/xml";
    if (ends(".pdf")) return "application/pdf";
    if (ends(".txt")) return "text/plain";
    if (ends(".json")) return "application/json";
    if (ends(".html") || ends(".htm")) return "text/html";
    return "application/octet-stream";
}

core::Result<core::SigningResult> Pkcs11SigningProvider::sign(const core::SigningRequest &request,
                                                              const core::SecureString &pin,
                                                              const core::ProgressCallback &progress) {
    auto sessions = tokenProvider_->tokenSessions();
    if (sessions.isFailure()) return sessions.exception();
    const auto slot = pkcs11::Pkcs11TokenProvider::_parseSlotId(request.certificate.tokenId);
    if (!slot) return core::TokenException("Invalid token ID");
    return _signOne(TokenKey{std::move(sessions).value(), *slot, pin, request.certificate, request.pinRisk}, request,
                    progress);
}

core::Result<core::SigningResult> Pkcs11SigningProvider::_signOne(const TokenKey &key,
                                                                  const core::SigningRequest &request,
                                                                  const core::ProgressCallback &progress) {
    try {
        if (request.visibleSignature && request.signatureType != core::SignatureType::pades) {
            return core::SigningException(std::string("Signing failed: ") + pdf::visibleNeedsPdf);
        }
        switch (request.signatureType) {
            case core::SignatureType::cades: return _signCades(key, request, progress);
            case core::SignatureType::pades: return _signPades(key, request, progress);
            case core::SignatureType::xades: return _signXades(key, request, progress);
        }
        return core::SigningException("Signing failed: unknown signature type");
    } catch (const std::exception &e) {
        return core::SigningException(std::string("Signing failed: ") + e.what());
    }
}

std::vector<core::Result<core::SigningResult>> Pkcs11SigningProvider::signBatch(
    const std::vector<core::SigningRequest> &requests, const core::SecureString &pin, const BatchProgress &progress,
    const BatchFinished &finished) {
    if (requests.empty()) return {};
    const auto &certificate = requests.front().certificate;
    const bool oneCertificate = std::all_of(requests.begin(), requests.end(), [&](const core::SigningRequest &r) {
        return r.certificate.tokenId == certificate.tokenId && r.certificate.id == certificate.id;
    });
    auto sessions = tokenProvider_->tokenSessions();
    const auto slot = pkcs11::Pkcs11TokenProvider::_parseSlotId(certificate.tokenId);
    if (!oneCertificate || sessions.isFailure() || !slot) {
        return core::SigningProvider::signBatch(requests, pin, progress, finished);
    }

    std::vector<core::Result<core::SigningResult>> outcomes;
    outcomes.reserve(requests.size());
    const auto fileProgress = [&](std::size_t i) -> core::ProgressCallback {
        if (!progress) return {};
        return [&progress, i](std::uint64_t done, std::uint64_t total) { progress(i, done, total); };
    };
    auto status = sessions.value()->withLoggedInSession(
        *slot, pin, requests.front().pinRisk, [&](pkcs11::SignerSession &token) -> core::VoidResult {
            for (std::size_t i = 0; i < requests.size(); ++i) {
                const TokenKey key{sessions.value(), *slot, pin, requests[i].certificate, requests[i].pinRisk, &token};
                outcomes.push_back(_signOne(key, requests[i], fileProgress(i)));
                if (finished) finished(i, outcomes.back());
            }
            return core::ok();
        });
    // The login failed (or the session broke before the first file): no file could be signed.
    for (std::size_t i = outcomes.size(); status.isFailure() && i < requests.size(); ++i) {
        outcomes.push_back(status.exception());
        if (finished) finished(i, outcomes.back());
    }
    return outcomes;
}

core::Result<core::Bytes> Pkcs11SigningProvider::_tokenSign(const TokenKey &key, core::ByteView hash,
                                                            core::HashAlgorithm algorithm) {
    const bool ec = isEcAlgorithm(key.certificate.keyAlgorithm);
    const core::Bytes input =
        ec ? core::Bytes(hash.begin(), hash.end()) : cms::DigestInfoBuilder::build(hash, algorithm);
    const auto signWith = [&](pkcs11::SignerSession &token) -> core::Result<core::Bytes> {
        auto found = token.findPrivateKeyForCert(_hexToBytes(key.certificate.id));
        if (found.isFailure()) return found.exception();
        auto signature = token.sign(found.value().handle, input, ec ? kEcdsa : kRsaPkcs);
        if (signature.isFailure()) return signature;
        const core::Bytes checked = ec ? cms::CmsBuilder::rawEcdsaToDer(signature.value()) : signature.value();
        // Cheap next to the token's own work, and it keeps a key that does not belong to the
        // certificate from producing anything.
        if (!crypto::verifyDigestSignature(key.certificate.derBytes, algorithm, hash, checked)) {
            // The token's only key, taken for want of a matching CKA_ID, is somebody else's.
            if (!found.value().byId) {
                return core::CryptoException("No matching private key found for this certificate");
            }
            return core::SigningException(
                "The token's signature does not match the certificate's public key. Nothing was written.");
        }
        return signature;
    };
    if (key.loggedIn) return signWith(*key.loggedIn);
    // Log in, sign and log out as one operation on the token.
    return key.sessions->withLoggedInSession(key.slot, key.pin, key.pinRisk, signWith);
}

core::Result<core::Bytes> Pkcs11SigningProvider::_signCms(const TokenKey &key, core::ByteView hash,
                                                          core::HashAlgorithm algorithm) {
    auto signature = _tokenSign(key, hash, algorithm);
    if (signature.isFailure() || !isEcAlgorithm(key.certificate.keyAlgorithm)) return signature;
    return cms::CmsBuilder::rawEcdsaToDer(signature.value());
}

core::Result<std::optional<net::TimestampToken>> Pkcs11SigningProvider::_timestamp(
    core::ByteView stamped, const core::SigningRequest &request) {
    if (request.signatureLevel == core::SignatureLevel::baseline_b) return std::optional<net::TimestampToken>();
    auto token = _timestampDigest(crypto::Hasher::digest(request.hashAlgorithm, stamped), request);
    if (token.isFailure()) return token.exception();
    return std::optional<net::TimestampToken>(std::move(token).value());
}

core::Result<net::TimestampToken> Pkcs11SigningProvider::_timestampDigest(core::ByteView digest,
                                                                          const core::SigningRequest &request) {
    if (!timestamp_.url || timestamp_.url->empty()) {
        return core::SigningException("Signature level " + std::string(core::label(request.signatureLevel)) +
                                      " requires a TSA URL. Configure one in Settings → Timestamp Server.");
    }
    auto token = net::TsaClient::requestTimestamp(digest, request.hashAlgorithm, *timestamp_.url, timestamp_.username,
                                                  timestamp_.password, timestamp_.certificates);
    if (token.isFailure()) {
        const auto &message = token.exception().message();
        return core::SigningException("TSA request failed: " +
                                      (message.empty() ? std::string("unknown error") : message));
    }
    return token;
}

core::SigningResult Pkcs11SigningProvider::_result(std::string outputPath, const core::SigningRequest &request,
                                                   const std::optional<net::TimestampToken> &token,
                                                   core::SignatureLevel made) {
    core::SigningResult result{true, std::move(outputPath)};
    if (!token) return result;
    result.level = made;
    if (!token->signerChecked) {
        result.warnings.push_back(
            "The timestamp's signer was not checked: the timestamp server sent no certificate with it and no trusted "
            "certificate matches it.");
    }
    if (request.signatureLevel == made) return result;
    if (request.signatureLevel == core::SignatureLevel::baseline_lta_tsa &&
        made == core::SignatureLevel::baseline_lta) {
        return result;
    }
    if (request.signatureType == core::SignatureType::pades && made == core::SignatureLevel::baseline_lt) {
        result.warnings.push_back("Level " + std::string(core::label(request.signatureLevel)) +
                                  " is not defined for PDF; the signature was made at level LT.");
    } else {
        result.warnings.push_back("Level " + std::string(core::label(request.signatureLevel)) +
                                  " cannot be made yet; the signature was made at level " +
                                  std::string(core::label(made)) + ".");
    }
    return result;
}

core::Result<core::SignatureLevel> Pkcs11SigningProvider::_extendXades(xml::XadesPrepared &prepared,
                                                                       core::ByteView signatureValue,
                                                                       const fs::path &input,
                                                                       const core::SigningRequest &request) {
    return extendXades(prepared, signatureValue, input, request.certificate.derBytes, request.signatureLevel,
                       _longTerm(request));
}

core::Result<Pkcs11SigningProvider::SignedCms> Pkcs11SigningProvider::_signedData(const TokenKey &key,
                                                                                  const core::SigningRequest &request,
                                                                                  core::ByteView contentDigest,
                                                                                  core::DateTime signingTime) {
    const auto &cert = request.certificate;
    const auto attributesDigest = cms::CmsBuilder::computeSignedAttributesDigest(contentDigest, request.hashAlgorithm,
                                                                                 cert.derBytes, signingTime);
    auto signature = _signCms(key, attributesDigest, request.hashAlgorithm);
    if (signature.isFailure()) return signature.exception();
    auto token = _timestamp(signature.value(), request);
    if (token.isFailure()) return token.exception();
    auto &stamp = token.value();
    auto der =
        cms::CmsBuilder::buildSignedData(contentDigest, request.hashAlgorithm, signature.value(), cert.derBytes,
                                         signingTime, stamp ? std::optional<core::ByteView>(stamp->der) : std::nullopt);
    return SignedCms{std::move(der), std::move(stamp)};
}

core::Result<core::SigningResult> Pkcs11SigningProvider::_signCades(const TokenKey &key,
                                                                    const core::SigningRequest &request,
                                                                    const core::ProgressCallback &progress) {
    const fs::path input(request.filePath);
    const auto contentDigest = crypto::hashFile(input, request.hashAlgorithm, progress);
    auto signedData = _signedData(key, request, contentDigest, clock_.now());
    if (signedData.isFailure()) return signedData.exception();
    auto made = core::SignatureLevel::baseline_t;
    if (wantsValidationData(request.signatureLevel)) {
        auto extended = extendCms(signedData.value().der, contentDigest, request.certificate.derBytes, {},
                                  request.signatureLevel, _longTerm(request));
        if (extended.isFailure()) return extended.exception();
        made = extended.value();
    }
    const auto &cms = signedData.value().der;

    fs::path name = input.filename();
    name += ".p7s";
    const fs::path output = _outputFor(input, name, request);
    platform::PendingFile file(output);
    {
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(cms.data()), static_cast<std::streamsize>(cms.size()));
        out.close();  // flushes: a full disk shows here, not in a destructor that cannot report it
        if (out.fail()) throw FlowError("cannot write " + output.string());
    }
    commitOrThrow(file);
    return _result(output.string(), request, signedData.value().timestamp, made);
}

core::Result<core::SigningResult> Pkcs11SigningProvider::_signPades(const TokenKey &key,
                                                                    const core::SigningRequest &request,
                                                                    const core::ProgressCallback &progress) {
    const fs::path input(request.filePath);
    platform::PendingFile file(_outputFor(input, core::uuidV4() + input.extension().string(), request));
    const auto signingTime = clock_.now();
    std::optional<pdf::VisibleAppearance> visible;
    if (request.visibleSignature) visible = pdf::visibleAppearanceFor(request);
    auto prepared = pdf::PadesHelper::prepareForSigning(request.hashAlgorithm, input, file.path(), request.reason,
                                                        signingTime, visible, progress);
    if (prepared.isFailure()) throw FlowError(prepared.exception().message());
    const auto &p = prepared.value();
    auto signedData = _signedData(key, request, p.digest, signingTime);
    if (signedData.isFailure()) return signedData.exception();
    if (auto embedded =
            pdf::PadesHelper::embedSignature(signedData.value().der, file.path(), p.hexStringLength, p.contentsOffset);
        embedded.isFailure()) {
        throw FlowError(embedded.exception().message());
    }
    auto made = core::SignatureLevel::baseline_t;
    if (wantsValidationData(request.signatureLevel)) {
        auto extended = extendPdf(file.path(), signedData.value().der, request.certificate.derBytes, {},
                                  request.signatureLevel, _longTerm(request));
        if (extended.isFailure()) return extended.exception();
        made = extended.value();
    }
    commitOrThrow(file);
    return _result(file.target().string(), request, signedData.value().timestamp, made);
}

core::Result<core::SigningResult> Pkcs11SigningProvider::_signXades(const TokenKey &key,
                                                                    const core::SigningRequest &request,
                                                                    const core::ProgressCallback &progress) {
    const fs::path input(request.filePath);
    const auto signingTime = clock_.now();
    const auto &cert = request.certificate;
    const auto mimeType = _guessMimeType(request.fileName);
    if (request.signatureLevel != core::SignatureLevel::baseline_b) {
        // The timestamp's length is known only once it arrives, and it stands before the file's
        // Base64: the file is hashed first and written once everything else is known.
        auto prepared =
            xml::XadesBuilder::prepare(input, request.hashAlgorithm, mimeType, cert.derBytes, signingTime, progress);
        auto signature = _tokenSign(key, prepared.hashToSign, request.hashAlgorithm);
        if (signature.isFailure()) return signature.exception();
        auto token = _timestamp(core::asBytes(xml::XadesBuilder::canonicalSignatureValue(signature.value())), request);
        if (token.isFailure()) return token.exception();
        xml::XadesBuilder::addSignatureTimeStamp(prepared, token.value()->der);
        auto made = core::SignatureLevel::baseline_t;
        if (wantsValidationData(request.signatureLevel)) {
            auto extended = _extendXades(prepared, signature.value(), input, request);
            if (extended.isFailure()) return extended.exception();
            made = extended.value();
        }
        platform::PendingFile file(_outputFor(input, core::uuidV4() + ".xml", request));
        assembleInto(file, prepared, signature.value(), input);
        commitOrThrow(file);
        return _result(file.target().string(), request, token.value(), made);
    }
    platform::PendingFile file(_outputFor(input, core::uuidV4() + ".xml", request));
    std::fstream out(file.path(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!out) throw FlowError("cannot write " + file.target().string());
    const auto prepared = xml::XadesBuilder::prepareInPlace(input, request.hashAlgorithm, mimeType, cert.derBytes,
                                                            signingTime, out, progress);
    auto signature = _tokenSign(key, prepared.hashToSign, request.hashAlgorithm);
    if (signature.isFailure()) return signature.exception();
    if (!xml::XadesBuilder::writeHeader(prepared, signature.value(), out)) {
        // A token whose signature is not the key's full length: write the document again whole.
        out.close();
        assembleInto(file, prepared, signature.value(), input);
    } else {
        out.close();  // flushes: a full disk shows here, not in a destructor that cannot report it
        if (out.fail()) throw FlowError("cannot write " + file.target().string());
    }
    commitOrThrow(file);
    return _result(file.target().string(), request, std::nullopt);
}

}  // namespace tavrel::signing
