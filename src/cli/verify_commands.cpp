// tavrel-cli verify FILE [--signature SIG] [--format cades|pades|xades] [--anchors DIR]
// Exit code 0 only for a valid signature; 1 for every other verdict and for failures.
#include <filesystem>

#include "cli/commands.hpp"
#include "cli/record_json.hpp"
#include "trust/trusted_certificate_store.hpp"
#include "verify/real_verification_provider.hpp"

namespace tavrel::cli {
namespace {

struct VerifyOptions {
    std::string file;
    std::string signature;
    std::string format;
    std::string anchors;
};

nlohmann::ordered_json resultToJson(const core::VerificationResult &r) {
    nlohmann::ordered_json j;
    j["status"] = std::string(core::name(r.status));
    j["message"] = r.message;
    j["signer"] = r.signer ? certificateToJson(*r.signer) : nlohmann::ordered_json(nullptr);
    j["signingTime"] =
        r.signingTime ? nlohmann::ordered_json(core::formatIsoUtc(*r.signingTime)) : nlohmann::ordered_json(nullptr);
    j["hasTimestamp"] = r.hasTimestamp;
    j["certificateValid"] = r.certificateValid;
    j["signatureValid"] = r.signatureValid;
    j["warnings"] = r.warnings;
    j["errors"] = r.errors;
    if (r.chain) {
        auto certificates = nlohmann::ordered_json::array();
        for (const auto &c : r.chain->certificates) certificates.push_back(certificateToJson(c));
        j["chain"] = {{"certificates", std::move(certificates)},
                      {"isComplete", r.chain->isComplete},
                      {"isTrusted", r.chain->isTrusted},
                      {"trustAnchor", r.chain->trustAnchor ? nlohmann::ordered_json(*r.chain->trustAnchor)
                                                           : nlohmann::ordered_json(nullptr)}};
    } else {
        j["chain"] = nullptr;
    }
    return j;
}

void printResult(const core::VerificationResult &r, const CliContext &ctx) {
    ctx.printLine("Status: " + std::string(core::name(r.status)));
    ctx.printLine(r.message);
    if (r.signer) ctx.printLine("Signer: " + r.signer->subject);
    if (r.signingTime) ctx.printLine("Signing time: " + core::formatIsoLocal(*r.signingTime));
    ctx.printLine(std::string("Timestamp: ") + (r.hasTimestamp ? "present (not validated)" : "none"));
    if (r.chain) {
        std::string line = "Chain: ";
        line += r.chain->isComplete ? "complete" : "incomplete";
        line += r.chain->isTrusted ? ", trusted" : ", not trusted";
        if (r.chain->trustAnchor) line += " (anchor: " + *r.chain->trustAnchor + ")";
        ctx.printLine(line);
        for (std::size_t i = 0; i < r.chain->certificates.size(); ++i) {
            ctx.printLine("  " + std::to_string(i + 1) + ". " + r.chain->certificates[i].subject);
        }
    }
    for (const auto &e : r.errors) ctx.printLine("Error: " + e);
    for (const auto &w : r.warnings) ctx.printLine("Warning: " + w);
}

int runVerify(const VerifyOptions &o, const CliContext &ctx) {
    core::VerificationRequest request;
    request.filePath = o.file;
    if (!o.signature.empty()) request.signatureFilePath = o.signature;
    if (!o.format.empty()) {
        auto type = core::fromName<core::SignatureType>(o.format);
        if (!type) throw UsageError("invalid --format \"" + o.format + "\" (one of: cades, pades, xades)");
        request.signatureType = *type;
    }
    verify::VerificationOptions options;
    if (!o.anchors.empty()) {
        const std::filesystem::path folder(o.anchors);
        if (!std::filesystem::is_directory(folder)) throw UsageError("--anchors: not a folder: " + o.anchors);
        options.trustedCertificates = [folder] { return trust::TrustedCertificateStore::loadFromDirectory(folder); };
    }
    verify::RealVerificationProvider provider(std::move(options));
    auto outcome = provider.verify(request);
    if (outcome.isFailure()) throw CommandFailed(outcome.exception());
    const auto &result = outcome.value();
    if (ctx.json) {
        ctx.printJson(resultToJson(result));
    } else {
        printResult(result, ctx);
    }
    return result.status == core::VerificationStatus::valid ? kExitOk : kExitFailed;
}

}  // namespace

void addVerifyCommands(CLI::App &app, CliContext &ctx) {
    static VerifyOptions o;
    auto *verify = app.add_subcommand("verify", "Verify a signature (exit code 0 only when it is valid)");
    verify
        ->add_option("FILE", o.file,
                     "The signed PDF or XML, a .p7s next to its original, or the original with --signature")
        ->required();
    verify->add_option("--signature", o.signature, "The detached signature (.p7s) of FILE");
    verify->add_option("--format", o.format, "cades, pades or xades; default: from the file's extension");
    verify->add_option("--anchors", o.anchors,
                       "Trust the CA certificates in this folder instead (.crt, .cer or .der files, DER or PEM)");
    verify->callback([&ctx] { ctx.exitCode = runVerify(o, ctx); });
}

}  // namespace tavrel::cli
