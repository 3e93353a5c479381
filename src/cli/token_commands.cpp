// tavrel-cli drivers | tokens | certs --token ID, each with --module PATH to use a module without
// changing the settings. Without --module the settings choose: the configured module, or the
// simulated token when the settings say so.
#include <memory>

#include "cli/commands.hpp"
#include "cli/record_json.hpp"
#include "cli/settings_session.hpp"
#include "cli/token_choice.hpp"
#include "core/bytes.hpp"
#include "core/time.hpp"
#include "pkcs11/mock_token_provider.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"

namespace tavrel::cli {
namespace {

using nlohmann::ordered_json;

// ordered_json keeps the keys in the order written here, where plain nlohmann::json would sort
// them.
ordered_json toJson(const core::TokenInfo &t) {
    return ordered_json{{"id", t.id},
                        {"label", t.label},
                        {"manufacturer", t.manufacturer},
                        {"model", t.model},
                        {"serialNumber", t.serialNumber},
                        {"state", std::string(core::name(t.state))},
                        {"slotIndex", t.slotIndex},
                        {"isHardware", t.isHardware},
                        {"tokenInitialized", t.tokenInitialized}};
}

ordered_json toJson(const pkcs11::DetectedDriver &d) {
    // Empty text becomes null, so the key is still present when the architecture is not known.
    auto optionalText = [](const std::string &s) { return s.empty() ? ordered_json(nullptr) : ordered_json(s); };
    return ordered_json{{"name", d.name},
                        {"path", d.path},
                        {"compatible", d.compatible},
                        {"fileArch", optionalText(d.fileArch)},
                        {"processArch", optionalText(d.processArch)}};
}

// Turns a failed Result into CommandFailed, which leaves the callback at once, so the code after
// the call can rely on having a value.
template <typename T>
T valueOrFail(core::Result<T> result) {
    if (result.isFailure()) throw CommandFailed(result.exception());
    return std::move(result).value();
}

// The token and certificate providers a command uses, and the end of the module's use.
class Providers {
public:
    // A non-empty path skips the settings altogether, so --module wins even when they choose the
    // simulated token. An empty string stands for an option that was not given.
    explicit Providers(const std::string &modulePath) {
        std::optional<std::string> path = modulePath;
        if (modulePath.empty()) {
            SettingsSession session;
            const auto settings = session.loaded();
            if (settings.providerType == core::ProviderType::mock) {
                auto mockTokens = std::make_shared<pkcs11::MockTokenProvider>();
                tokens_ = mockTokens;
                certificates_ = std::make_shared<pkcs11::MockCertificateProvider>();
                return;
            }
            path = settings.pkcs11LibraryPath;
        }
        // One object serves both interfaces, so tokens_ and certificates_ share its ownership and
        // the last of them to go destroys it.
        auto real = std::make_shared<pkcs11::Pkcs11TokenProvider>(path);
        tokens_ = real;
        certificates_ = real;
    }
    ~Providers() {
        // Both pointers have to be dropped first: they may own the same provider, and members are
        // otherwise destroyed only after this body, when the shared libraries would already be
        // disposed of.
        tokens_.reset();
        certificates_.reset();
        // Logs out, closes the sessions and finalises the module before the process ends.
        pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();
    }
    core::TokenProvider &tokens() { return *tokens_; }
    core::CertificateProvider &certificates() { return *certificates_; }

private:
    std::shared_ptr<core::TokenProvider> tokens_;
    std::shared_ptr<core::CertificateProvider> certificates_;
};

// Puts the separator in front of an item unless the output is still empty: "a" and "b" with ", "
// give "a, b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string> &items, const std::string &separator) {
    std::string out;
    for (const auto &item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

}  // namespace

// Only registers the commands; the callbacks run later, when CLI11 parses the command line. They
// hold ctx by reference, so it must outlive that parse.
void addTokenCommands(CLI::App &app, CliContext &ctx) {
    auto *drivers = app.add_subcommand("drivers", "Find the PKCS#11 driver modules installed on this machine");
    drivers->callback([&ctx] {
        const auto found = valueOrFail(pkcs11::Pkcs11AutoDetector().scanForDrivers());
        // With no drivers found this still prints [], and the return keeps the text lines out of
        // the JSON.
        if (ctx.json) {
            ordered_json list = ordered_json::array();
            for (const auto &d : found) list.push_back(toJson(d));
            ctx.printJson(list);
            return;
        }
        if (found.empty()) ctx.printLine("No PKCS#11 drivers found.");
        for (const auto &d : found) ctx.printLine(d.name + "\n    " + d.path);
    });

    // CLI11 keeps a reference to this variable and fills it during parsing, after this function
    // has returned; a plain local would be gone by then. Being static, it is also readable in the
    // lambda without a capture.
    static std::string tokensModule;
    auto *tokens = app.add_subcommand("tokens", "List the tokens present in the configured (or given) module");
    tokens->add_option("--module", tokensModule, "Use this PKCS#11 module instead of the configured one")
        ->option_text("PATH");
    tokens->callback([&ctx] {
        // Declared before the listing so that its destructor ends the module's use on each way
        // out, including a CommandFailed from valueOrFail.
        Providers providers(tokensModule);
        const auto list = valueOrFail(providers.tokens().getAvailableTokens());
        if (ctx.json) {
            ordered_json out = ordered_json::array();
            for (const auto &t : list) out.push_back(toJson(t));
            ctx.printJson(out);
            return;
        }
        if (list.empty()) ctx.printLine("No tokens found.");
        for (const auto &t : list) {
            // Such a token stays in the list but is shown without label and serial; in JSON the
            // tokenInitialized field tells it apart.
            if (!t.tokenInitialized) {
                ctx.printLine(t.id + "  not initialised  (" + t.manufacturer + " " + t.model + ")");
                continue;
            }
            ctx.printLine(t.id + "  " + t.label + "  (" + t.manufacturer + " " + t.model + ", serial " +
                          t.serialNumber + ")");
        }
    });

    static std::string certsModule;
    static std::string certsToken;
    auto *certs = app.add_subcommand("certs", "List the certificates on a token");
    certs->add_option("--token", certsToken, "The token's id, as `tokens` lists it (e.g. slot-0)")
        ->option_text("ID")
        ->required();
    certs->add_option("--module", certsModule, "Use this PKCS#11 module instead of the configured one")
        ->option_text("PATH");
    certs->callback([&ctx] {
        Providers providers(certsModule);
        // Has to come before the certificates are read, so that a blank token ends with its own
        // message. An id that is not listed passes this check, and getCertificates is then called
        // with it.
        requireInitialised(providers.tokens(), certsToken);
        const auto list = valueOrFail(providers.certificates().getCertificates(certsToken));
        if (ctx.json) {
            ordered_json out = ordered_json::array();
            for (const auto &c : list) out.push_back(certificateToJson(c));
            ctx.printJson(out);
            return;
        }
        if (list.empty()) ctx.printLine("No certificates on this token.");
        for (const auto &c : list) {
            ctx.printLine(c.id);
            ctx.printLine("  subject:    " + c.subject);
            ctx.printLine("  issuer:     " + c.issuer);
            ctx.printLine("  serial:     " + c.serialNumber);
            ctx.printLine("  valid:      " + core::formatIsoUtc(c.notBefore) + " to " + core::formatIsoUtc(c.notAfter));
            ctx.printLine("  key:        " + c.keyAlgorithm + " " + std::to_string(c.keySize));
            ctx.printLine("  usages:     " + joined(c.keyUsages, ", "));
            ctx.printLine("  qualified:  " + std::string(c.isQualified ? "yes" : "no"));
            ctx.printLine("  thumbprint: " + c.thumbprint);
        }
    });
}

}  // namespace tavrel::cli
