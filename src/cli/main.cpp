// tavrel-cli: the command-line front end to Tavrel's settings, logs, tokens, signing and
// verification.
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::cli {

int run(int argc, char **argv, std::ostream &out, std::ostream &err) {
    CliContext ctx;
    ctx.out = &out;
    ctx.err = &err;

    CLI::App app{"Tavrel command-line front end: settings, logs, tokens, signing and verification.", "tavrel-cli"};
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", ctx.json, "Machine-readable output using the records' field names");
    app.add_option("--support-dir", ctx.supportDir, "Use DIR instead of the per-user support folder")
        ->option_text("DIR");
    app.parse_complete_callback([&ctx] {
        if (!ctx.supportDir.empty()) platform::setSupportFolderOverride(std::filesystem::path(ctx.supportDir));
    });

    addSettingsCommands(app, ctx);
    addLogsCommands(app, ctx);
    addCertCommands(app, ctx);
    addCmsCommands(app, ctx);
    addTokenCommands(app, ctx);
    addSignCommands(app, ctx);
    addVerifyCommands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp &e) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        // CLI11 prints help for subcommands through the same path.
        const int code = app.exit(e, out, err);
        return code == 0 ? kExitOk : kExitUsage;
    } catch (const UsageError &e) {
        err << "tavrel-cli: " << e.what() << '\n';
        return kExitUsage;
    } catch (const CommandFailed &e) {
        err << e.what() << '\n';
        return kExitFailed;
    } catch (const std::exception &e) {
        err << "tavrel-cli: " << e.what() << '\n';
        return kExitFailed;
    }
    return ctx.exitCode;
}

}  // namespace tavrel::cli

int main(int argc, char **argv) {
    return tavrel::cli::run(argc, argv, std::cout, std::cerr);
}
