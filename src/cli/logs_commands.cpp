// tavrel-cli logs show [--level L] | export FILE [--level L]
#include "cli/commands.hpp"
#include "core/enums.hpp"
#include "logs/file_log_repository.hpp"
#include "logs/log_line.hpp"
#include "platform/atomic_file.hpp"

namespace tavrel::cli {
namespace {

// Turns the --level text into a filter. Empty text, the value when the option is not given, means
// no filter; an unknown name is a usage error, exit code 2, not a failed operation.
std::optional<core::LogLevel> parseLogLevel(const std::string &text) {
    if (text.empty()) return std::nullopt;
    auto level = core::fromName<core::LogLevel>(text);
    if (!level) throw UsageError("invalid --level \"" + text + "\" (one of: debug, info, warning, error)");
    return level;
}

// Shared by show and export. The level is parsed first, so a wrong one is refused before the log
// folder is touched, and init must come before getEntries.
std::vector<core::LogEntry> readEntries(const std::string &levelText) {
    const auto level = parseLogLevel(levelText);
    logs::FileLogRepository repository(logs::FileLogRepository::defaultFolder());
    repository.init();
    return repository.getEntries(level);
}

// One entry under its record field names, with the time in local form. details and stack are
// written as null when absent, so the keys are there in every entry.
nlohmann::ordered_json entryToJson(const core::LogEntry &e) {
    nlohmann::ordered_json j{{"id", e.id},
                             {"ts", core::formatIsoLocal(e.ts)},
                             {"level", std::string(core::name(e.level))},
                             {"source", e.source},
                             {"message", e.message}};
    j["details"] = e.details ? nlohmann::ordered_json(*e.details) : nullptr;
    j["stack"] = e.stack ? nlohmann::ordered_json(*e.stack) : nullptr;
    return j;
}

}  // namespace

void addLogsCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("logs", "Read and export the activity log");
    group->require_subcommand(1);

    // Each subcommand has its own level variable, static because the callbacks run after this
    // function has returned.
    static std::string showLevel;
    auto *show = group->add_subcommand("show", "Print the recent log entries, newest first");
    show->add_option("--level", showLevel, "Lowest level to show: debug, info, warning or error");
    show->callback([&ctx] {
        // No matching entries is not an error: JSON gives an empty array and the text form prints
        // nothing.
        const auto entries = readEntries(showLevel);
        if (ctx.json) {
            auto list = nlohmann::ordered_json::array();
            for (const auto &e : entries) list.push_back(entryToJson(e));
            ctx.printJson(list);
            return;
        }
        // Same text as the export, newest first as on the logs screen.
        for (const auto &e : entries) *ctx.out << logs::exportText({e});
    });

    static std::string exportFile;
    static std::string exportLevel;
    auto *exp = group->add_subcommand("export", "Write the log entries as text, oldest first");
    exp->add_option("FILE", exportFile, "The text file to write")->required();
    exp->add_option("--level", exportLevel, "Lowest level to export: debug, info, warning or error");
    exp->callback([&ctx] {
        const auto entries = readEntries(exportLevel);
        // The whole text is built before the file is replaced. A returned error code that is set
        // means failure, and the message names the file and the cause.
        if (auto ec = platform::replaceFileAtomically(exportFile, logs::exportText(entries))) {
            throw CommandFailed("Cannot write " + exportFile + ": " + ec.message());
        }
        // Reached only after the file is written, so the count printed is that of the entries in
        // it.
        if (ctx.json) {
            ctx.printJson({{"file", exportFile}, {"entries", entries.size()}});
        } else {
            ctx.printLine("Exported " + std::to_string(entries.size()) + " entries to " + exportFile);
        }
    });
}

}  // namespace tavrel::cli
