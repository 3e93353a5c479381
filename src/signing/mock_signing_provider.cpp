#include "signing/mock_signing_provider.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "pdf/signature_appearance.hpp"
#include "platform/atomic_file.hpp"

namespace tavrel::signing {
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &content) {
    if (auto ec = platform::replaceFileAtomically(path, content)) {
        throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
    }
}

fs::path withoutExtension(const fs::path &input, const std::string &suffix) {
    return input.parent_path() / (input.stem().string() + suffix);
}

}  // namespace

std::string MockSigningProvider::_buildMockSignature(const core::SigningRequest &request,
                                                     const std::string &fileHashHex) const {
    const auto &c = request.certificate;
    nlohmann::ordered_json j;
    j["version"] = "1.0";
    j["algorithm"] = std::string(core::algorithm(request.hashAlgorithm));
    j["signatureType"] = std::string(core::label(request.signatureType));
    j["signatureLevel"] = std::string(core::label(request.signatureLevel));
    j["fileHash"] = fileHashHex;
    j["signingTime"] = core::formatIsoLocal(clock_.now());
    j["certificate"] = {
        {"subject", c.subject}, {"issuer", c.issuer}, {"serial", c.serialNumber}, {"thumbprint", c.thumbprint}};
    j["reason"] = request.reason ? nlohmann::ordered_json(*request.reason) : nullptr;
    j["location"] = request.location ? nlohmann::ordered_json(*request.location) : nullptr;
    if (const auto &v = request.visibleSignature) {
        j["visibleSignature"] = {
            {"page", v->page},     {"x", v->x},
            {"y", v->y},           {"width", v->width},
            {"height", v->height}, {"imagePath", v->imagePath ? nlohmann::ordered_json(*v->imagePath) : nullptr}};
    }
    j["mock"] = true;
    return j.dump();
}

std::string MockSigningProvider::_buildMockXmlSignature(const core::SigningRequest &request,
                                                        const std::string &signature) {
    const auto &c = request.certificate;
    // The values go in as they are: this imitation is meant to be read, not validated.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<document>\n"
           "  <content>Signed content reference: " +
           request.fileName +
           "</content>\n"
           "  <ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n"
           "    <ds:SignedInfo>\n"
           "      <ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n"
           "      <ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>\n"
           "      <ds:Reference>\n"
           "        <ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>\n"
           "        <ds:DigestValue>MOCK_DIGEST</ds:DigestValue>\n"
           "      </ds:Reference>\n"
           "    </ds:SignedInfo>\n"
           "    <ds:SignatureValue>" +
           signature +
           "</ds:SignatureValue>\n"
           "    <ds:KeyInfo>\n"
           "      <ds:X509Data>\n"
           "        <ds:X509SubjectName>" +
           c.subject +
           "</ds:X509SubjectName>\n"
           "        <ds:X509IssuerSerial>\n"
           "          <ds:X509IssuerName>" +
           c.issuer +
           "</ds:X509IssuerName>\n"
           "          <ds:X509SerialNumber>" +
           c.serialNumber +
           "</ds:X509SerialNumber>\n"
           "        </ds:X509IssuerSerial>\n"
           "      </ds:X509Data>\n"
           "    </ds:KeyInfo>\n"
           "  </ds:Signature>\n"
           "</document>\n";
}

core::Result<core::SigningResult> MockSigningProvider::sign(const core::SigningRequest &request,
                                                            const core::SecureString &pin,
                                                            const core::ProgressCallback &progress) {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (!pin.equals(kDemoPin)) return core::PinException(core::Message{"pinInvalid"});
    if (request.visibleSignature && request.signatureType != core::SignatureType::pades) {
        return core::SigningException(std::string("Signing failed: ") + pdf::visibleNeedsPdf);
    }
    try {
        const fs::path input(request.filePath);
        const auto hash = crypto::toHexLower(crypto::hashFile(input, core::HashAlgorithm::sha256, progress));
        const std::string signature = _buildMockSignature(request, hash);
        switch (request.signatureType) {
            case core::SignatureType::cades: {
                const auto output = withoutExtension(input, ".p7s");
                writeFile(output, signature);
                return core::SigningResult{true, output.string()};
            }
            case core::SignatureType::xades: {
                const auto output = input.parent_path() / (core::uuidV4() + input.extension().string());
                writeFile(output, _buildMockXmlSignature(request, signature));
                return core::SigningResult{true, output.string()};
            }
            case core::SignatureType::pades: {
                const auto output = input.parent_path() / (core::uuidV4() + input.extension().string());
                const auto temp = platform::temporarySibling(output);
                fs::copy_file(input, temp, fs::copy_options::overwrite_existing);
                if (auto ec = platform::commitFile(temp, output)) {
                    fs::remove(temp);
                    throw std::runtime_error("cannot write " + output.string() + ": " + ec.message());
                }
                writeFile(withoutExtension(input, ".p7s"), signature);
                return core::SigningResult{true, output.string()};
            }
        }
        return core::SigningException("Signing failed: unknown signature type");
    } catch (const std::exception &e) {
        return core::SigningException(std::string("Signing failed: ") + e.what());
    }
}

}  // namespace tavrel::signing
