// tavrel-cli: the command-line front end to Tavrel's settings, logs, tokens, signing and
// verification.
#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/person_messages.hpp"
#include "net/signed_response.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"
#include "platform/os/environment.hpp"
#include "platform/support_folder.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

namespace tavrel::cli {
namespace {

// The commands with their one-line descriptions, for a command line that names none or a wrong one.
std::string commandList(const CLI::App &app) {
    std::string list;
    for (const auto *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
        std::string name = sub->get_name();
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        list += "\n  " + name + "  " + sub->get_description();
    }
    return list;
}

// The "[PKCS11]" lines help with a troublesome driver; a person asks for them with --verbose,
// and the diagnostics switch of the settings can still keep them off.
void enableDiagnosticsIfWanted(bool verbose) {
    if (!verbose) return;
    bool shown = true;
    try {
        shown = settings::SharedPrefsSettingsRepository::inSupportFolder()->load().showDiagnostics;
    } catch (const std::exception &) {
        // Unreadable settings: the person asked for the lines, so they get them.
    }
    pkcs11::setDiagnosticsEnabled(shown);
}

// The languageCode setting ("tr" when the settings cannot be read, as by default).
std::string settingsLanguage() {
    try {
        return settings::SharedPrefsSettingsRepository::inSupportFolder()->load().languageCode;
    } catch (const std::exception &) {
        return "tr";
    }
}

}  // namespace

int run(int argc, char **argv, std::ostream &out, std::ostream &err) {
    CliContext ctx;
    ctx.out = &out;
    ctx.err = &err;

    CLI::App app{"Tavrel command-line front end: settings, logs, tokens, signing and verification.", "tavrel-cli"};
    app.require_subcommand(1);
    app.fallthrough();
    // A build without the maker's key trusts only its own throw-away key, and says so.
    app.set_version_flag("--version",
                         std::string("tavrel-cli ") + TAVREL_VERSION +
                             (net::SignedResponse::developmentMakerKey() ? " (development build: test maker key)" : ""),
                         "Print the version and exit");
    app.add_flag("--json", ctx.json, "Machine-readable output using the records' field names");
    app.add_option("--support-dir", ctx.supportDir, "Use DIR instead of the per-user support folder")
        ->option_text("DIR");
    std::string language;
    app.add_option("--lang", language, "The language of the messages: tr or en (default: the languageCode setting)")
        ->option_text("tr|en")
        ->check(CLI::IsMember({"tr", "en"}));
    bool verbose = false;
    app.add_flag("--verbose", verbose,
                 "Print the \"[PKCS11]\" diagnostic lines of the token commands on standard error (unless the "
                 "showDiagnostics setting is false)");
    app.parse_complete_callback([&ctx, &verbose, &language] {
        if (!ctx.supportDir.empty()) platform::setSupportFolderOverride(std::filesystem::path(ctx.supportDir));
        enableDiagnosticsIfWanted(verbose);
        ctx.language = core::languageFromCode(language.empty() ? settingsLanguage() : language);
    });

    addSettingsCommands(app, ctx);
    addLogsCommands(app, ctx);
    addCertCommands(app, ctx);
    addCmsCommands(app, ctx);
    addTokenCommands(app, ctx);
    addSignCommands(app, ctx);
    addExtendCommands(app, ctx);
    addVerifyCommands(app, ctx);
    addTrustCommands(app, ctx);
    addNmhCommands(app, ctx);
    addBrowserCommands(app, ctx);
    addManifestCommands(app, ctx);
    addUpdateCommands(app, ctx);
    addBridgeCommands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp &e) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion &e) {
        out << e.what() << '\n';
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        const bool noCommand = dynamic_cast<const CLI::RequiredError *>(&e) != nullptr ||
                               dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr;
        if (noCommand && app.get_subcommands().empty()) {
            // Nothing after the options named a command: say which ones there are.
            const auto extras = app.remaining();
            if (extras.empty()) {
                err << "tavrel-cli: a command is required. The commands are:" << commandList(app) << '\n';
            } else {
                err << "tavrel-cli: unknown command \"" << extras.front() << "\". The commands are:" << commandList(app)
                    << '\n';
            }
            err << "Run tavrel-cli --help for the options.\n";
            return kExitUsage;
        }
        // CLI11 prints help for subcommands through the same path.
        const int code = app.exit(e, out, err);
        return code == 0 ? kExitOk : kExitUsage;
    } catch (const UsageError &e) {
        err << "tavrel-cli: " << e.what() << '\n';
        return kExitUsage;
    } catch (const CommandFailed &e) {
        err << forPerson(e.in(ctx.language)) << '\n';
        return kExitFailed;
    } catch (const std::exception &e) {
        err << "tavrel-cli: " << e.what() << '\n';
        return kExitFailed;
    }
    return ctx.exitCode;
}

}  // namespace tavrel::cli

int main(int argc, char **argv) {
    // Signing takes a PIN.
    tavrel::platform::os::keepMemoryOutOfDumps();
    return tavrel::cli::run(argc, argv, std::cout, std::cerr);
}
