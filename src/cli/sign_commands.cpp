// tavrel-cli sign FILE --format cades|pades|xades [--level L] [--hash H] [--token ID] [--cert ID]
//                      [--reason TEXT] [--module PATH] [--pin-stdin]
#include <algorithm>
#include <iostream>

#include "app/app_container.hpp"
#include "cli/commands.hpp"
#include "core/bytes.hpp"
#include "core/secure_string.hpp"
#include "core/uuid.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "platform/console.hpp"
#include "platform/support_folder.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "trust/trusted_certificate_store.hpp"

namespace tavrel::cli {
namespace {

struct SignOptions {
    std::string file;
    std::string format;
    std::string level = "B";
    std::string hash = "sha256";
    std::string token;
    std::string cert;
    std::string reason;
    std::string module;
    bool pinStdin = false;
};

core::SignatureLevel parseLevel(const std::string &text) {
    for (std::size_t i = 0; i < core::enumCount<core::SignatureLevel>(); ++i) {
        const auto level = static_cast<core::SignatureLevel>(i);
        if (core::label(level) == text || core::name(level) == text) return level;
    }
    throw UsageError("invalid --level \"" + text + "\" (one of: B, T, LT, LTA, C, X, XL, LTATSA)");
}

template <typename T>
T valueOr(core::Result<T> result) {
    if (result.isFailure()) throw CommandFailed(result.exception());
    return std::move(result).value();
}

bool canSign(const core::CertificateInfo &c) {
    for (const auto &usage : c.keyUsages) {
        if (usage == "nonRepudiation" || usage == "digitalSignature") return true;
    }
    return false;
}

// The certificate to sign with: the one asked for, else the first signing certificate of the
// first token that has one.
core::CertificateInfo chooseCertificate(core::TokenProvider &tokens, core::CertificateProvider &certificates,
                                        const SignOptions &o) {
    std::vector<std::string> tokenIds;
    if (!o.token.empty()) {
        tokenIds.push_back(o.token);
    } else {
        for (const auto &t : valueOr(tokens.getAvailableTokens())) tokenIds.push_back(t.id);
        if (tokenIds.empty()) throw CommandFailed("No token found. Insert your token or check the PKCS#11 module.");
    }
    for (const auto &tokenId : tokenIds) {
        for (const auto &c : valueOr(certificates.getCertificates(tokenId))) {
            if (o.cert.empty() ? canSign(c) : (c.id == o.cert || c.thumbprint == o.cert)) return c;
        }
    }
    throw CommandFailed(o.cert.empty() ? "No signing certificate (digitalSignature or nonRepudiation) on the token."
                                       : "Certificate " + o.cert + " not found on the token.");
}

// Files smaller than this are signed before a bar would be worth drawing.
constexpr std::uintmax_t kProgressThreshold = 4u << 20;

// A one-line bar on standard error, redrawn when the percentage changes and wiped at the end.
class ProgressBar {
public:
    explicit ProgressBar(std::ostream &err) : err_(err) {}
    ~ProgressBar() {
        if (drawn_) err_ << "\r\033[K" << std::flush;
    }
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void operator()(std::uint64_t done, std::uint64_t total) {
        if (total == 0) return;
        const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
        if (percent == percent_) return;
        percent_ = percent;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        err_ << "\rSigning [" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent << "%" << std::flush;
        drawn_ = true;
    }

private:
    std::ostream &err_;
    int percent_ = -1;
    bool drawn_ = false;
};

// Straight into a wiping buffer, a character at a time: no other copy of the PIN is made.
core::SecureString readPin(bool fromStdin) {
    if (fromStdin) {
        auto line = platform::readSecretLine(0);
        if (!line) throw CommandFailed("No PIN on standard input.");
        return std::move(*line);
    }
    auto typed = platform::readSecretFromTerminal("PIN: ");
    if (!typed) throw UsageError("no terminal to ask for the PIN; use --pin-stdin");
    return std::move(*typed);
}

// A token with its own PIN pad takes the PIN on the reader; we ask for none.
bool hasPinPad(core::TokenProvider &tokens, const std::string &tokenId) {
    const auto list = tokens.getAvailableTokens();
    if (list.isFailure()) return false;
    for (const auto &t : list.value()) {
        if (t.id == tokenId) return t.protectedAuthenticationPath;
    }
    return false;
}

void runSign(const SignOptions &o, const CliContext &ctx) {
    core::SigningRequest request;
    request.id = core::uuidV4();
    request.filePath = o.file;
    request.fileName = std::filesystem::path(o.file).filename().string();
    auto type = core::fromName<core::SignatureType>(o.format);
    if (!type) throw UsageError("invalid --format \"" + o.format + "\" (one of: cades, pades, xades)");
    request.signatureType = *type;
    request.signatureLevel = parseLevel(o.level);
    auto hash = core::fromName<core::HashAlgorithm>(o.hash);
    if (!hash) throw UsageError("invalid --hash \"" + o.hash + "\" (one of: sha256, sha384, sha512)");
    request.hashAlgorithm = *hash;
    if (!o.reason.empty()) request.reason = o.reason;
    if (!std::filesystem::is_regular_file(o.file)) throw CommandFailed("Cannot read " + o.file);

    app::AppContainer container(
        {.supportFolder = platform::supportFolder(), .findDriver = &pkcs11::findFirstDriverPath});
    container.settings().loadIfNeeded();
    std::shared_ptr<core::TokenProvider> tokens;
    std::shared_ptr<core::CertificateProvider> certificates;
    std::shared_ptr<core::SigningProvider> signer;
    if (!o.module.empty()) {
        // A module for this run only: the stored settings stay as they are.
        const auto s = container.settings().state();
        auto provider = std::make_shared<pkcs11::Pkcs11TokenProvider>(o.module);
        tokens = provider;
        certificates = provider;
        signer = std::make_shared<signing::Pkcs11SigningProvider>(
            provider, signing::TimestampSettings{s.timestampServerUrl, s.timestampUsername,
                                                 signing::TimestampSettings::secret(s.timestampPassword),
                                                 &trust::TrustedCertificateStore::loadFromAssets});
    } else {
        tokens = container.tokenProvider();
        certificates = container.certificateProvider();
        signer = container.signingProvider();
    }
    request.certificate = chooseCertificate(*tokens, *certificates, o);
    core::SecureString pin;
    if (hasPinPad(*tokens, request.certificate.tokenId)) {
        *ctx.err << "Enter the PIN on the reader's PIN pad.\n" << std::flush;
    } else {
        pin = readPin(o.pinStdin);
    }
    std::error_code sizeError;
    const bool showProgress = platform::standardErrorIsTerminal() &&
                              std::filesystem::file_size(o.file, sizeError) >= kProgressThreshold && !sizeError;
    auto result = [&] {
        if (!showProgress) return signer->sign(request, pin);
        ProgressBar bar(*ctx.err);
        return signer->sign(request, pin, [&bar](std::uint64_t done, std::uint64_t total) { bar(done, total); });
    }();
    // The signature is written or not; a failed logout changes nothing about it.
    (void)tokens->logout(request.certificate.tokenId);
    if (result.isFailure()) throw CommandFailed(result.exception());
    const auto &signed_ = result.value();
    if (ctx.json) {
        ctx.printJson({{"success", true},
                       {"outputPath", signed_.outputPath},
                       {"certificate", request.certificate.subject},
                       {"signatureType", std::string(core::name(request.signatureType))},
                       {"signatureLevel", std::string(core::name(request.signatureLevel))},
                       {"level", std::string(core::name(signed_.level))},
                       {"warnings", signed_.warnings}});
    } else {
        ctx.printLine(signed_.outputPath);
        // The level made, which may be below the level asked for; never above what the file holds.
        ctx.printLine("Signature level: " + std::string(core::label(signed_.level)));
        for (const auto &warning : signed_.warnings) *ctx.err << "Warning: " << warning << '\n';
    }
}

}  // namespace

void addSignCommands(CLI::App &app, CliContext &ctx) {
    static SignOptions o;
    auto *sign = app.add_subcommand("sign", "Sign a file with the token (CAdES .p7s, PAdES PDF or XAdES XML)");
    sign->add_option("FILE", o.file, "The file to sign")->required();
    sign->add_option("--format", o.format, "cades (detached .p7s), pades (PDF) or xades (enveloping XML)")->required();
    sign->add_option("--level", o.level, "B, T, LT, LTA, C, X, XL or LTATSA (above B needs a timestamp server)");
    sign->add_option("--hash", o.hash, "sha256, sha384 or sha512");
    sign->add_option("--token", o.token, "Token id (slot-N); default: the first token");
    sign->add_option("--cert", o.cert, "Certificate id or thumbprint; default: the first signing certificate");
    sign->add_option("--reason", o.reason, "Signing reason (PAdES)");
    sign->add_option("--module", o.module, "Use this PKCS#11 module instead of the configured one");
    sign->add_flag("--pin-stdin", o.pinStdin, "Read the PIN from the first line of standard input");
    sign->callback([&ctx] { runSign(o, ctx); });
}

}  // namespace tavrel::cli
