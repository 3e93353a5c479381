// The implementation of what mock_verification_provider.hpp declares;
// it may use core, crypto, asn1, x509, cms, pdf, xml, trust and net.
#include "verify/mock_verification_provider.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app_exception.hpp"

namespace tavrel::verify {

namespace fs = std::filesystem;

namespace {

// A mock signature is a few hundred bytes; a larger file is not one, and is not read whole.
constexpr std::uintmax_t kMaxMockFileSize = 1 << 20;

std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::string text;
    text.resize(static_cast<std::size_t>(std::min(fs::file_size(path), kMaxMockFileSize)));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string member(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

core::VerificationResult MockVerificationProvider::_readSignatureText(std::string_view text) const {
    core::VerificationResult result;
    result.status = core::VerificationStatus::indeterminate;

    const auto start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos) text.remove_prefix(start);
    nlohmann::json object;
    if (!text.empty() && text.front() == '{') object = nlohmann::json::parse(text, nullptr, false);
    const bool isMock = object.is_object() && object.contains("mock") && object["mock"] == true;
    if (!isMock) {
        result.message = "Could not parse signature data";
        result.warnings = {"Signature format not recognized"};
        return result;
    }

    // What the file claims about its signer, shown as claimed; nothing of it is checked.
    const auto now = clock_.now();
    const auto year = std::chrono::hours{24 * 365};
    const auto claimed = object.contains("certificate") && object["certificate"].is_object() ? object["certificate"]
                                                                                             : nlohmann::json::object();
    core::CertificateInfo signer;
    signer.id = "verified-cert";
    signer.subject = member(claimed, "subject");
    signer.issuer = member(claimed, "issuer");
    signer.serialNumber = member(claimed, "serial");
    signer.thumbprint = member(claimed, "thumbprint");
    signer.notBefore = now - year;
    signer.notAfter = now + year;
    signer.keyAlgorithm = "RSA";
    signer.keySize = 2048;
    signer.keyUsages = {"digitalSignature", "nonRepudiation"};
    signer.tokenId = "mock-token-001";
    result.signer = std::move(signer);
    result.signingTime = core::parseIso8601(member(object, "signingTime"));
    result.message = "Signature could not be conclusively verified.";
    result.warnings = {kMockWarning};
    return result;
}

core::Result<core::VerificationResult> MockVerificationProvider::verify(const core::VerificationRequest &request) {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    try {
        // The file the real provider looked at when it recognised the mock: the signature file,
        // else the chosen file itself (a mock .p7s chosen alone).
        fs::path source;
        if (request.signatureFilePath) {
            source = *request.signatureFilePath;
            if (!fs::is_regular_file(source)) return core::VerificationException("Signature file not found");
        } else if (!request.filePath.empty()) {
            source = request.filePath;
            if (!fs::is_regular_file(source)) return core::VerificationException("File not found");
        } else {
            return core::VerificationException("No signature data found");
        }
        return _readSignatureText(readText(source));
    } catch (const std::exception &e) {
        return core::VerificationException(std::string("Verification failed: ") + e.what());
    }
}

}  // namespace tavrel::verify
