// Each command group registers its subcommands here. A command's callback throws CommandFailed
// or UsageError; main() turns them into exit codes.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_context.hpp"

namespace tavrel::cli {

void addSettingsCommands(CLI::App &app, CliContext &ctx);
void addLogsCommands(CLI::App &app, CliContext &ctx);
void addCertCommands(CLI::App &app, CliContext &ctx);
void addCmsCommands(CLI::App &app, CliContext &ctx);
// drivers, tokens, certs
void addTokenCommands(CLI::App &app, CliContext &ctx);
void addSignCommands(CLI::App &app, CliContext &ctx);
// extend FILE --level LT|LTA [--signature SIG]
void addExtendCommands(CLI::App &app, CliContext &ctx);
void addVerifyCommands(CLI::App &app, CliContext &ctx);
// trust add | remove | list
void addTrustCommands(CLI::App &app, CliContext &ctx);
// nmh install [IDS...] | uninstall
void addNmhCommands(CLI::App &app, CliContext &ctx);
// browsers: which browsers and extensions are found
void addBrowserCommands(CLI::App &app, CliContext &ctx);
// manifest sign | verify (the maker's side of signed manifests)
void addManifestCommands(CLI::App &app, CliContext &ctx);
// update check | install
void addUpdateCommands(CLI::App &app, CliContext &ctx);
// bridge [--port N]
void addBridgeCommands(CLI::App &app, CliContext &ctx);

}  // namespace tavrel::cli
