// tavrel-cli browsers: the supported browsers found for this user and whether our extension is in
// one of their profiles.
#include "bridge/browser_extension_detector.hpp"
#include "cli/commands.hpp"

namespace tavrel::cli {

// Only registers the command. Detection runs inside the callback, while the command line is
// parsed, so choosing another command does not probe the browsers.
void addBrowserCommands(CLI::App &app, CliContext &ctx) {
    auto *browsers =
        app.add_subcommand("browsers", "Show the browsers found and whether the Tavrel extension is in them");
    browsers->callback([&ctx] {
        // One detection feeds both output forms. An empty result prints [] with --json and no
        // lines at all as text.
        const auto found = bridge::BrowserExtensionDetector().detect();
        if (ctx.json) {
            auto list = nlohmann::ordered_json::array();
            for (const auto &b : found) {
                // A browser without a version still gets the key, with null as its value, so each
                // element has the same members.
                list.push_back({{"id", b.id},
                                {"name", b.name},
                                {"family", std::string(core::name(b.family))},
                                {"browserInstalled", b.browserInstalled},
                                {"extensionInstalled", b.extensionInstalled},
                                {"version", b.version ? nlohmann::ordered_json(*b.version) : nlohmann::ordered_json()},
                                {"storeUrl", b.storeUrl},
                                {"manageUrl", b.manageUrl}});
            }
            ctx.printJson(list);
            return;
        }
        for (const auto &b : found) {
            std::string line = b.name + ": ";
            // This test comes first, so an absent browser reads "not found" whatever
            // extensionInstalled says.
            if (!b.browserInstalled) {
                line += "not found";
            } else if (b.extensionInstalled) {
                // Version 1.2 gives "extension installed (version 1.2)"; with no version the
                // bracket is left out.
                line += "extension installed" + (b.version ? " (version " + *b.version + ")" : std::string());
            } else {
                line += "extension not installed; get it at " + b.storeUrl;
            }
            ctx.printLine(line);
        }
    });
}

}  // namespace tavrel::cli
