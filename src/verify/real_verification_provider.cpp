#include "verify/real_verification_provider.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "core/app_exception.hpp"
#include "core/hasher.hpp"
#include "pdf/pades_extractor.hpp"
#include "trust/trusted_certificate_store.hpp"
#include "verify/mock_verification_provider.hpp"
#include "x509/chain_validator.hpp"
#include "x509/x509_parser.hpp"
#include "xml/xades_verifier.hpp"

namespace tavrel::verify {

namespace fs = std::filesystem;
using core::VerificationException;
using core::VerificationResult;
using core::VerificationStatus;

namespace {

core::Bytes readWholeFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "cannot read " + path.string());
    }
    core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read " + path.string());
    return bytes;
}

core::Bytes readPrefix(const fs::path &path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "cannot read " + path.string());
    }
    core::Bytes bytes(count);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string lowerExtension(const std::string &path) {
    auto extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// A certificate's serial text ("00:1F", "001f", "1F") as BigInteger::toHex writes it.
std::string canonicalSerial(const std::string &text) {
    std::string hex;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    const auto firstDigit = hex.find_first_not_of('0');
    return firstDigit == std::string::npos ? "0" : hex.substr(firstDigit);
}

struct SignerCertificate {
    core::CertificateInfo info;
    std::size_t index = 0;
};

std::optional<SignerCertificate> findSignerCert(const cms::ParsedCms &parsed, const asn1::BigInteger &serial) {
    const auto wanted = serial.toHex();
    for (std::size_t i = 0; i < parsed.certificates.size(); ++i) {
        auto info = x509::X509Parser::parse(parsed.certificates[i], "", {});
        if (!info) continue;
        if (canonicalSerial(info.value().serialNumber) == wanted) return SignerCertificate{std::move(info).value(), i};
    }
    return std::nullopt;
}

void addValidityError(const core::CertificateInfo &certificate, core::DateTime now, std::vector<std::string> &errors,
                      bool &inPeriod) {
    inPeriod = !certificate.isExpired(now) && !certificate.isNotYetValid(now);
    if (inPeriod) return;
    errors.emplace_back(certificate.isExpired(now) ? "Signer certificate is expired."
                                                   : "Signer certificate is not yet valid.");
}

void annotateChainWarnings(const x509::ChainBuildResult &chain, std::vector<std::string> &warnings) {
    if (!chain.complete) warnings.emplace_back("Certificate chain is incomplete.");
    if (!chain.trusted) warnings.emplace_back("Chain does not anchor to a trusted CA.");
    warnings.insert(warnings.end(), chain.warnings.begin(), chain.warnings.end());
}

core::CertificateChainInfo chainInfo(const x509::ChainBuildResult &chain) {
    core::CertificateChainInfo info;
    for (const auto &link : chain.chain) info.certificates.push_back(link.info);
    info.isComplete = chain.complete;
    info.isTrusted = chain.trusted;
    info.trustAnchor = chain.anchorName;
    return info;
}

x509::RevocationStatus safeCheckRevocation(const x509::ChainBuildResult &chain,
                                           const x509::RevocationOptions &options) {
    try {
        return x509::RevocationChecker::check(chain.chain[0].der, chain.chain[1].der, options);
    } catch (const std::exception &e) {
        return x509::RevocationStatus::notChecked(std::string("Revocation check threw: ") + e.what());
    }
}

// Adds what revocation found; true when the certificate is revoked.
bool annotateRevocation(const x509::RevocationStatus &status, std::vector<std::string> &warnings,
                        std::vector<std::string> &errors) {
    if (status.revoked) {
        errors.push_back("Certificate is REVOKED via " + status.source + ": " + status.message);
        return true;
    }
    if (!status.checked) warnings.push_back("Revocation not checked: " + status.message);
    return false;
}

VerificationStatus verdict(bool allChecksPassed, const std::vector<std::string> &errors) {
    if (allChecksPassed) return VerificationStatus::valid;
    return errors.empty() ? VerificationStatus::indeterminate : VerificationStatus::invalid;
}

}  // namespace

RealVerificationProvider::RealVerificationProvider(VerificationOptions options) : options_(std::move(options)) {
    if (!options_.trustedCertificates)
        options_.trustedCertificates = [] { return trust::TrustedCertificateStore::loadFromAssets(); };
    if (!options_.mockProvider) options_.mockProvider = std::make_shared<MockVerificationProvider>();
    if (options_.revocation.clock == nullptr) options_.revocation.clock = options_.clock;
}

core::DateTime RealVerificationProvider::now() const {
    return options_.clock != nullptr ? options_.clock->now() : core::SystemClock::instance().now();
}

bool RealVerificationProvider::_isMockSignature(const core::VerificationRequest &request) {
    try {
        const fs::path path = request.signatureFilePath.value_or(request.filePath);
        if (path.empty() || !fs::is_regular_file(path)) return false;
        const auto prefix = readPrefix(path, 16);
        const auto first =
            std::find_if_not(prefix.begin(), prefix.end(), [](std::uint8_t c) { return std::isspace(c) != 0; });
        return first != prefix.end() && *first == '{';
    } catch (const std::exception &) {
        return false;
    }
}

core::SignatureType RealVerificationProvider::_inferSignatureType(const core::VerificationRequest &request) {
    if (request.signatureType != core::SignatureType::cades) return request.signatureType;
    const auto extension = lowerExtension(request.filePath);
    if (extension == ".pdf") return core::SignatureType::pades;
    if (extension == ".xml") return core::SignatureType::xades;
    return request.signatureType;
}

std::string RealVerificationProvider::_stripSignatureExtension(const std::string &path) {
    return path.size() >= 4 ? path.substr(0, path.size() - 4) : std::string();
}

std::string RealVerificationProvider::_statusMessage(VerificationStatus status,
                                                     const std::optional<core::CertificateInfo> &signer) {
    switch (status) {
        case VerificationStatus::valid:
            return "Signature is valid (signer: " + (signer ? signer->subjectCN() : std::string("unknown signer")) +
                   ").";
        case VerificationStatus::invalid: return "Signature is INVALID.";
        case VerificationStatus::indeterminate: return "Signature could not be conclusively verified.";
        case VerificationStatus::error: break;
    }
    return "Verification produced an error.";
}

core::Result<VerificationResult> RealVerificationProvider::verify(const core::VerificationRequest &request) {
    if (_isMockSignature(request)) return options_.mockProvider->verify(request);
    try {
        switch (_inferSignatureType(request)) {
            case core::SignatureType::cades: return _verifyCades(request);
            case core::SignatureType::pades: return _verifyPades(request);
            case core::SignatureType::xades: return _verifyXades(request);
        }
        return VerificationException("Verification failed: unknown signature type");
    } catch (const VerificationException &e) {
        return e;
    } catch (const pdf::PadesExtractException &e) {
        return VerificationException("Verification failed: " + e.toString());
    } catch (const xml::XadesVerifyException &e) {
        return VerificationException("Verification failed: " + e.toString());
    } catch (const std::exception &e) {
        return VerificationException(std::string("Verification failed: ") + e.what());
    }
}

VerificationResult RealVerificationProvider::_verifyCades(const core::VerificationRequest &request) const {
    fs::path signatureFile;
    fs::path originalFile;
    if (!request.signatureFilePath || *request.signatureFilePath == request.filePath) {
        const auto extension = lowerExtension(request.filePath);
        if (extension != ".p7s" && extension != ".sig") {
            throw VerificationException("CAdES verification requires a detached signature (.p7s) file.");
        }
        signatureFile = request.filePath;
        originalFile = _stripSignatureExtension(request.filePath);
        if (!fs::exists(originalFile)) {
            throw VerificationException("Original file not found next to the signature: " + originalFile.string());
        }
    } else {
        signatureFile = *request.signatureFilePath;
        originalFile = request.filePath;
    }
    const auto signature = readWholeFile(signatureFile);
    // The original is hashed as a stream once the signature has named the algorithm.
    return _runCmsVerification(signature, [&](core::HashAlgorithm hash) { return core::hashFile(originalFile, hash); });
}

VerificationResult RealVerificationProvider::_verifyPades(const core::VerificationRequest &request) const {
    const fs::path file = request.filePath;
    if (!pdf::PadesExtractor::looksLikePdf(readPrefix(file, 8))) {
        throw VerificationException("File does not look like a PDF (missing %PDF header).");
    }
    const auto extracted = pdf::PadesExtractor::extractFile(file);
    auto result = _runCmsVerification(extracted.cms, [&](core::HashAlgorithm hash) {
        return pdf::PadesExtractor::digestSignedContent(file, extracted.byteRange, hash);
    });
    result.warnings.insert(result.warnings.end(), extracted.warnings.begin(), extracted.warnings.end());
    // The signature may be sound for the revision it covers, but what the reader sees is not what
    // was signed: that must not be reported as valid.
    const bool changedLater = std::find(extracted.warnings.begin(), extracted.warnings.end(),
                                        pdf::PadesExtractor::changedWarning) != extracted.warnings.end();
    if (changedLater && result.status == VerificationStatus::valid) {
        result.status = VerificationStatus::indeterminate;
        result.message = _statusMessage(result.status, result.signer);
    }
    return result;
}

VerificationResult RealVerificationProvider::_runCmsVerification(core::ByteView cmsBytes,
                                                                 const ContentDigest &contentDigest) const {
    cms::ParsedCms parsed;
    try {
        parsed = cms::CmsParser::parse(cmsBytes);
    } catch (const cms::CmsParseException &e) {
        throw VerificationException(e.message());
    }
    if (parsed.signerInfos.empty()) throw VerificationException("CMS has no SignerInfo.");
    if (parsed.certificates.empty()) {
        throw VerificationException("CMS does not embed any certificates; cannot identify signer.");
    }
    const auto &signer = parsed.signerInfos.front();
    const auto hash = cms::hashAlgorithmForOid(signer.digestAlgorithmOid);
    if (!hash) throw VerificationException("Unsupported digest algorithm OID: " + signer.digestAlgorithmOid);
    auto signerCert = findSignerCert(parsed, signer.serialNumber);
    if (!signerCert) throw VerificationException("Signer certificate not found in CMS by issuer+serial.");
    const auto &signerDer = parsed.certificates[signerCert->index];

    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    bool digestMatches = false;
    if (!signer.messageDigest) {
        warnings.emplace_back("No messageDigest signed attribute present.");
    } else {
        digestMatches = contentDigest(*hash) == *signer.messageDigest;
        if (!digestMatches) errors.emplace_back("Content hash does not match the signed messageDigest.");
    }

    bool signatureVerified = false;
    if (signer.signedAttributesDer.empty()) {
        errors.emplace_back("Signed attributes missing — cannot verify CMS signature without them.");
    } else if (signer.signatureAlgorithmOid.starts_with("1.2.840.10045")) {
        signatureVerified = cms::CmsVerifier::verifyEcdsaSignature(
            signer.signature, core::Hasher::digest(*hash, signer.signedAttributesDer), signerDer);
    } else {
        signatureVerified =
            cms::CmsVerifier::verifyRsaSignature(*hash, signer.signature, signer.signedAttributesDer, signerDer);
    }
    if (!signatureVerified) errors.emplace_back("Signature did not verify against the signer's public key.");

    bool inPeriod = false;
    addValidityError(signerCert->info, now(), errors, inPeriod);

    std::vector<core::Bytes> intermediates;
    for (std::size_t i = 0; i < parsed.certificates.size(); ++i) {
        if (i != signerCert->index) intermediates.push_back(parsed.certificates[i]);
    }
    const auto chain = x509::ChainValidator::buildChain(intermediates, signerDer, options_.trustedCertificates());
    annotateChainWarnings(chain, warnings);
    const auto links = x509::ChainValidator::verifyChainSignatures(chain.chain);
    bool linksVerified = true;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i]) continue;
        linksVerified = false;
        errors.push_back("Issuer signature invalid at chain position " + std::to_string(i + 1) + ".");
    }

    bool revoked = false;
    if (chain.chain.size() < 2) {
        warnings.emplace_back("Issuer certificate not available for revocation check.");
    } else {
        revoked = annotateRevocation(safeCheckRevocation(chain, options_.revocation), warnings, errors);
    }

    if (signer.timestampToken) warnings.emplace_back("Signature contains a timestamp token (not yet validated).");

    VerificationResult result;
    result.status =
        verdict(signatureVerified && digestMatches && inPeriod && chain.trusted && !revoked && linksVerified, errors);
    result.signer = std::move(signerCert->info);
    result.message = _statusMessage(result.status, result.signer);
    result.signingTime = signer.signingTime;
    result.hasTimestamp = signer.timestampToken.has_value();
    result.certificateValid = inPeriod && chain.trusted;
    result.signatureValid = signatureVerified && digestMatches;
    result.warnings = std::move(warnings);
    result.errors = std::move(errors);
    result.chain = chainInfo(chain);
    return result;
}

VerificationResult RealVerificationProvider::_verifyXades(const core::VerificationRequest &request) const {
    const auto checked = xml::XadesVerifier::verifyFile(request.filePath);

    std::vector<std::string> warnings;
    std::vector<std::string> errors = checked.problems;
    VerificationResult result;
    result.signingTime = checked.signingTime;
    result.signatureValid = checked.signatureValid && checked.referencesValid;

    bool allChecksPassed = false;
    if (!checked.certificate) {
        errors.emplace_back("No X509Certificate found in <ds:KeyInfo>.");
    } else {
        auto parsedCertificate = x509::X509Parser::parse(*checked.certificate, "", {});
        if (!parsedCertificate) throw VerificationException(parsedCertificate.exception().message());
        auto signer = std::move(parsedCertificate).value();

        bool inPeriod = false;
        addValidityError(signer, now(), errors, inPeriod);
        const auto chain = x509::ChainValidator::buildChain({}, *checked.certificate, options_.trustedCertificates());
        annotateChainWarnings(chain, warnings);
        bool revoked = false;
        if (chain.complete && chain.chain.size() >= 2) {
            revoked = annotateRevocation(safeCheckRevocation(chain, options_.revocation), warnings, errors);
        } else {
            warnings.emplace_back("Issuer certificate not available for revocation check.");
        }
        if (!checked.signatureValid) errors.emplace_back("Signature did not verify against the signer's public key.");
        // As for CMS, only a chain to one of our anchors makes the signer's identity established.
        allChecksPassed = result.signatureValid && inPeriod && chain.trusted && !revoked;
        result.certificateValid = inPeriod && chain.trusted;
        result.chain = chainInfo(chain);
        result.signer = std::move(signer);
    }

    result.status = verdict(allChecksPassed, errors);
    result.message = _statusMessage(result.status, result.signer);
    result.warnings = std::move(warnings);
    result.errors = std::move(errors);
    return result;
}

}  // namespace tavrel::verify
