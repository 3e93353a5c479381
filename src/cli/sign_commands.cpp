// tavrel-cli sign FILE... --format cades|pades|xades [--level L] [--hash H] [--token ID] [--cert ID]
//                      [--reason TEXT] [--module PATH] [--pin-stdin] [--output PATH | --output-dir DIR]
//                      [--force] [--visible PAGE,X,Y,W,H [--image FILE.png]]
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>

#include "app/app_container.hpp"
#include "cli/activity_log.hpp"
#include "cli/commands.hpp"
#include "cli/person_messages.hpp"
#include "cli/token_choice.hpp"
#include "core/bytes.hpp"
#include "core/secure_string.hpp"
#include "core/uuid.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "platform/atomic_file.hpp"
#include "platform/console.hpp"
#include "platform/driver_locations.hpp"
#include "platform/support_folder.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "trust/user_anchor_store.hpp"

namespace tavrel::cli {
namespace {

struct SignOptions {
    std::vector<std::string> files;
    std::string output;
    std::string outputDir;
    bool force = false;
    std::string format;
    std::string level = "B";
    std::string hash = "sha256";
    std::string token;
    std::string cert;
    std::string reason;
    std::string module;
    bool pinStdin = false;
    std::string visible;
    std::string image;
};

// "PAGE,X,Y,W,H": the page (from 1) and the rectangle in points from its lower-left corner.
core::VisibleSignature parseVisible(const std::string &text) {
    const std::string usage =
        "--visible takes PAGE,X,Y,W,H: the page number (1 for the first) and the "
        "rectangle's left, bottom, width and height in points, for example 1,350,36,200,70";
    std::vector<double> values;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        double v = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || !std::isfinite(v)) {
            throw UsageError("\"" + text + "\" is not a place for the signature. " + usage + ".");
        }
        values.push_back(v);
        at = end + 1;
    }
    if (values.size() != 5) throw UsageError("\"" + text + "\" is not a place for the signature. " + usage + ".");
    if (values[0] < 1 || values[0] != std::floor(values[0]) || values[0] > 1e9) {
        throw UsageError("The page of --visible must be a whole number from 1 on; \"" + text + "\" gives none.");
    }
    if (values[3] <= 0 || values[4] <= 0) {
        throw UsageError("The signature's width and height must be greater than zero.");
    }
    if (values[1] < 0 || values[2] < 0) {
        throw UsageError(
            "The signature's left and bottom edges are measured from the page's lower-left corner and "
            "cannot be negative.");
    }
    core::VisibleSignature visible;
    visible.page = static_cast<int>(values[0]);
    visible.x = values[1];
    visible.y = values[2];
    visible.width = values[3];
    visible.height = values[4];
    return visible;
}

core::SignatureLevel parseSignatureLevel(const std::string &text) {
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
        requireInitialised(tokens, o.token);
        tokenIds.push_back(o.token);
    } else {
        // A slot without an initialised token is never the one chosen for the person.
        for (const auto &t : valueOr(tokens.getAvailableTokens())) {
            if (t.tokenInitialized) tokenIds.push_back(t.id);
        }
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
    const auto token = findToken(tokens, tokenId);
    return token && token->protectedAuthenticationPath;
}

// What a file must be for its format, checked before the token is asked for anything: a PDF
// starts with its header and ends with the pointer to its cross-reference data.
void checkInput(const std::filesystem::path &file, core::SignatureType type) {
    const std::string shownName = platform::pathToUtf8(file);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw CommandFailed(shownName + " is a folder, not a file.");
    if (!std::filesystem::exists(file, ec)) throw CommandFailed("File not found: " + shownName);
    std::ifstream in(file, std::ios::binary);
    if (!std::filesystem::is_regular_file(file, ec) || !in) throw CommandFailed("Cannot read " + shownName);
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size == 0) throw CommandFailed(shownName + " is empty; there is nothing to sign.");
    if (type != core::SignatureType::pades) return;
    constexpr std::size_t kWindow = 1024;
    std::string head(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kWindow)), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::string tail(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kWindow)), '\0');
    in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!in || head.find("%PDF-") == std::string::npos) {
        throw CommandFailed(shownName +
                            " is not a PDF document; PAdES signs PDF files only (use --format cades or "
                            "xades for other files).");
    }
    if (tail.find("startxref") == std::string::npos) {
        throw CommandFailed(shownName + " is not a complete PDF document (its end is missing); it cannot be signed.");
    }
}

// The output the person named with --output, if any.
std::optional<std::filesystem::path> chosenOutput(const SignOptions &o) {
    if (!o.output.empty()) return std::filesystem::path(o.output);
    return std::nullopt;
}

// The file the signer writes for `input` when it is signed where it lies (CAdES: a fixed name;
// the other formats: a fresh name, which never exists yet).
std::optional<std::filesystem::path> defaultOutput(const std::filesystem::path &input, core::SignatureType type) {
    if (type != core::SignatureType::cades) return std::nullopt;
    auto p7s = input;
    p7s += ".p7s";
    return p7s;
}

void refuseOverwrite(const std::optional<std::filesystem::path> &target, bool force) {
    std::error_code ec;
    if (!target || force || !std::filesystem::exists(*target, ec)) return;
    throw CommandFailed(platform::pathToUtf8(*target) + " already exists; give --force to replace it.");
}

// A folder in the output's folder where the signer writes, so that its own naming never touches
// a file the person did not name, and the final rename stays on one file system. Removed with
// whatever is left in it.
class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path &outputFolder) {
        const auto parent = outputFolder.empty() ? std::filesystem::path(".") : outputFolder;
        path_ = parent / (".tavrel-signing-" + core::uuidV4());
        std::error_code ec;
        std::filesystem::create_directory(path_, ec);
        if (ec) throw CommandFailed("Cannot write into " + platform::pathToUtf8(parent) + ": " + ec.message() + ".");
    }
    ~StagingFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    // The input as the signer sees it: a link to it inside the folder, under its own name, so
    // that the signature names the same file. Windows lets only administrators make symbolic
    // links, so there it is a hard link (same volume) or else a copy.
    std::filesystem::path stage(const std::filesystem::path &input) const {
        const auto staged = path_ / input.filename();
        std::error_code ec;
        std::filesystem::create_symlink(std::filesystem::absolute(input), staged, ec);
        if (ec) std::filesystem::create_hard_link(input, staged, ec);
        if (ec) ec = platform::copyToNewFile(input, staged);
        if (ec)
            throw CommandFailed("Cannot write into " + platform::pathToUtf8(path_.parent_path()) + ": " + ec.message() +
                                ".");
        return staged;
    }

private:
    std::filesystem::path path_;
};

void moveInto(const std::filesystem::path &from, const std::filesystem::path &to, bool force) {
    refuseOverwrite(to, force);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) throw CommandFailed("Cannot write " + platform::pathToUtf8(to) + ": " + ec.message());
}

std::string formatLabel(core::SignatureType type) {
    switch (type) {
        case core::SignatureType::cades: return "CAdES";
        case core::SignatureType::pades: return "PAdES";
        case core::SignatureType::xades: return "XAdES";
    }
    return "CAdES";
}

// Gives the exit code: 1 when any of several files could not be signed.
int runSign(const SignOptions &o, const CliContext &ctx) {
    if (!o.output.empty() && o.files.size() != 1) throw UsageError("--output takes one FILE; use --output-dir");
    core::SigningRequest request;
    auto type = core::fromName<core::SignatureType>(o.format);
    if (!type) throw UsageError("invalid --format \"" + o.format + "\" (one of: cades, pades, xades)");
    request.signatureType = *type;
    request.signatureLevel = parseSignatureLevel(o.level);
    auto hash = core::fromName<core::HashAlgorithm>(o.hash);
    if (!hash) throw UsageError("invalid --hash \"" + o.hash + "\" (one of: sha256, sha384, sha512)");
    request.hashAlgorithm = *hash;
    if (!o.reason.empty()) request.reason = o.reason;
    if (!o.image.empty() && o.visible.empty())
        throw UsageError("--image needs --visible: a picture is shown only on a visible signature.");
    if (!o.visible.empty()) {
        if (request.signatureType != core::SignatureType::pades) {
            throw UsageError("--visible places the signature on a PDF page; it needs --format pades.");
        }
        request.visibleSignature = parseVisible(o.visible);
        request.visibleSignature->language = ctx.language;
        if (!o.image.empty()) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(o.image, ec)) throw CommandFailed("Picture not found: " + o.image);
            // The signer may work in a staging folder: the picture is named by its full path.
            request.visibleSignature->imagePath = platform::pathToUtf8(std::filesystem::absolute(o.image, ec));
        }
    }
    if (!o.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outputDir, ec);
        if (!std::filesystem::is_directory(o.outputDir, ec)) throw CommandFailed("Cannot create " + o.outputDir);
    }
    // Every file and every output is checked before the token is touched: a mistake costs no PIN.
    for (const auto &file : o.files) {
        checkInput(file, request.signatureType);
        const std::filesystem::path input(file);
        if (auto target = chosenOutput(o)) {
            refuseOverwrite(target, o.force);
            std::error_code ec;
            const auto folder = target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
            if (!std::filesystem::is_directory(folder, ec)) {
                throw CommandFailed("Cannot write " + o.output + ": its folder does not exist.");
            }
        } else if (auto byDefault = defaultOutput(input, request.signatureType)) {
            refuseOverwrite(o.outputDir.empty() ? *byDefault : o.outputDir / byDefault->filename(), o.force);
        }
    }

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
                                                 &trust::trustedAnchors});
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
        // An empty PIN never reaches the token: some count it as a wrong try.
        if (pin.empty()) throw CommandFailed("The PIN is empty. Type the token's PIN; nothing was sent to the token.");
    }
    // Every file is staged first, so that the token session is not held while folders are made.
    std::vector<core::SigningRequest> requests;
    std::vector<std::optional<StagingFolder>> staging(o.files.size());
    std::vector<bool> showProgress;
    const auto target = chosenOutput(o);
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const std::filesystem::path input(o.files[i]);
        request.id = core::uuidV4();
        request.fileName = platform::pathToUtf8(input.filename());
        const bool staged = target || !o.outputDir.empty();
        if (staged) staging[i].emplace(target ? target->parent_path() : std::filesystem::path(o.outputDir));
        request.filePath = staged ? platform::pathToUtf8(staging[i]->stage(input)) : o.files[i];
        requests.push_back(request);
        std::error_code sizeError;
        showProgress.push_back(platform::standardErrorIsTerminal() &&
                               std::filesystem::file_size(input, sizeError) >= kProgressThreshold && !sizeError);
    }

    auto json = nlohmann::ordered_json::array();
    std::optional<ProgressBar> bar;
    std::size_t barFile = 0;
    std::optional<core::AppException> firstFailure;
    std::size_t failures = 0;
    bool loginFailureLogged = false;
    const auto failed = [&](std::size_t i, const core::AppException &e) {
        ++failures;
        if (!firstFailure) firstFailure = e;
        if (e.kind() == core::AppException::Kind::pin && !loginFailureLogged) {
            loginFailureLogged = true;
            logActivity(core::LogLevel::error, kSourceTokens,
                        "Login to token " + request.certificate.tokenId + " failed", forPerson(e.message()));
        }
        logActivity(core::LogLevel::error, kSourceSigning, "Signing " + requests[i].fileName + " failed",
                    forPerson(e.message()));
        if (o.files.size() == 1) return;  // reported as the command's failure below
        if (ctx.json) {
            json.push_back({{"success", false}, {"file", o.files[i]}, {"error", forPerson(e.message())}});
        } else {
            *ctx.err << o.files[i] << ": " << forPerson(ctx.said(e)) << '\n';
        }
    };
    const auto succeeded = [&](std::size_t i, core::SigningResult signed_) {
        if (staging[i]) {
            const std::filesystem::path written(signed_.outputPath);
            const auto finalPath = target ? *target : std::filesystem::path(o.outputDir) / written.filename();
            moveInto(written, finalPath, o.force);
            signed_.outputPath = platform::pathToUtf8(finalPath);
            staging[i].reset();
        }
        logActivity(core::LogLevel::info, kSourceSigning,
                    "Signed " + requests[i].fileName + " as " + formatLabel(request.signatureType) + " (level " +
                        std::string(core::label(signed_.level)) + ") with " + request.certificate.subjectCN(),
                    "Output: " + signed_.outputPath);
        if (ctx.json) {
            json.push_back({{"success", true},
                            {"file", o.files[i]},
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
    };
    // One PIN and one login for all the files; each file's outcome is reported as soon as it is known.
    signer->signBatch(
        requests, pin,
        [&](std::size_t i, std::uint64_t done, std::uint64_t total) {
            if (!showProgress[i]) return;
            if (!bar || barFile != i) {
                bar.reset();
                bar.emplace(*ctx.err);
                barFile = i;
            }
            (*bar)(done, total);
        },
        [&](std::size_t i, const core::Result<core::SigningResult> &outcome) {
            bar.reset();
            if (outcome.isFailure()) return failed(i, outcome.exception());
            try {
                succeeded(i, outcome.value());
            } catch (const CommandFailed &e) {
                failed(i, core::SigningException(e.what()));
            }
        });
    // The signatures are written or not; a failed logout changes nothing about them.
    (void)tokens->logout(request.certificate.tokenId);
    if (failures < o.files.size()) {
        logActivity(core::LogLevel::info, kSourceTokens,
                    "Logged in to token " + request.certificate.tokenId + " to sign");
    }
    if (o.files.size() == 1 && firstFailure) throw CommandFailed(*firstFailure);
    if (failures > 0 && !ctx.json) {
        *ctx.err << failures << " of " << o.files.size() << " files could not be signed.\n";
    }
    // One file gives one object, as before several could be signed at once.
    if (ctx.json) ctx.printJson(json.size() == 1 ? json.front() : json);
    return failures > 0 ? kExitFailed : kExitOk;
}

}  // namespace

void addSignCommands(CLI::App &app, CliContext &ctx) {
    static SignOptions o;
    auto *sign = app.add_subcommand("sign", "Sign files with the token (CAdES .p7s, PAdES PDF or XAdES XML)");
    sign->add_option("FILE", o.files, "The files to sign")->required();
    sign->add_option("--format", o.format, "cades (detached .p7s), pades (PDF) or xades (enveloping XML)")->required();
    sign->add_option("--level", o.level, "B, T, LT, LTA, C, X, XL or LTATSA (above B needs a timestamp server)");
    sign->add_option("--hash", o.hash, "sha256, sha384 or sha512");
    sign->add_option("--token", o.token, "Token id (slot-N); default: the first token");
    sign->add_option("--cert", o.cert, "Certificate id or thumbprint; default: the first signing certificate");
    sign->add_option("--reason", o.reason, "Signing reason (PAdES)");
    sign->add_option("--module", o.module, "Use this PKCS#11 module instead of the configured one");
    sign->add_flag("--pin-stdin", o.pinStdin, "Read the PIN from the first line of standard input");
    auto *output =
        sign->add_option("--output", o.output, "Write the signature to PATH (one FILE only)")->option_text("PATH");
    sign->add_option("--output-dir", o.outputDir,
                     "Write the signatures into DIR, under the names they get beside the input")
        ->option_text("DIR")
        ->excludes(output);
    sign->add_flag("--force", o.force, "Replace an output file that already exists");
    sign->add_option("--visible", o.visible,
                     "Show the signature on a page (PAdES): PAGE,X,Y,W,H in points from the page's lower-left corner")
        ->option_text("PAGE,X,Y,W,H");
    sign->add_option("--image", o.image, "A PNG picture for the visible signature")->option_text("FILE.png");
    sign->callback([&ctx] { ctx.exitCode = runSign(o, ctx); });
}

}  // namespace tavrel::cli
