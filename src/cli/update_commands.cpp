// tavrel-cli update check | install: asks the maker's server for a newer release and installs
// it (download with its SHA-256 checked, unpack, start the script that replaces the program
// once it has exited).
#include <algorithm>
#include <iostream>

#include "cli/commands.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/update_script.hpp"
#include "settings/shared_prefs_settings_repository.hpp"
#include "update/update_service.hpp"

namespace tavrel::cli {
namespace {

// The installation is the desktop program beside tavrel-cli: the script waits for it to exit
// and starts it again, rather than restarting this command.
update::UpdateService makeService() {
    // Only executable is replaced, by the desktop program's file name in the same folder; the
    // other locations stay those found for the running program.
    auto locations = update::UpdateLocations::ofRunningProgram();
    locations.executable = locations.executable.parent_path() / platform::desktopProgramFileName();
    return update::UpdateService(settings::SharedPrefsSettingsRepository::inSupportFolder()->load().makerServerHost,
                                 update::UpdateService::runningVersion(), locations);
}

// Having no newer release is a success with available false; only a failed check throws, so
// callers still have to test available.
update::UpdateInfo checkOrFail(const update::UpdateService &service) {
    auto info = service.check();
    if (info.isFailure()) throw CommandFailed(info.exception());
    return info.value();
}

nlohmann::ordered_json infoToJson(const std::string &current, const update::UpdateInfo &i) {
    // A missing value becomes null rather than dropping its key, so the object has the same keys
    // whether or not a release is available.
    const auto opt = [](const std::optional<std::string> &v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
    return {{"currentVersion", current},
            {"available", i.available},
            {"latest", opt(i.latest)},
            {"downloadUrl", opt(i.downloadUrl)},
            {"size", i.size},
            {"sha256", opt(i.sha256)},
            {"releaseNotes", opt(i.releaseNotes)},
            {"forceUpdate", i.forceUpdate}};
}

void printInfo(const CliContext &ctx, const std::string &current, const update::UpdateInfo &i) {
    ctx.printLine("Current version: " + current);
    // Every text from the server reaches the terminal with its control characters escaped.
    ctx.printLine("Latest version:  " + core::escapeControlCharacters(i.latest.value_or("—")));
    if (!i.available) {
        ctx.printLine("Your app is up to date.");
        return;
    }
    ctx.printLine(i.forceUpdate ? "Update available (a required update)." : "Update available.");
    if (i.releaseNotes && !i.releaseNotes->empty()) {
        ctx.printLine("Release notes:");
        std::string_view notes = *i.releaseNotes;
        for (std::size_t end; !notes.empty(); notes.remove_prefix(std::min(end + 1, notes.size()))) {
            end = notes.find('\n');
            ctx.printLine(core::escapeControlCharacters(notes.substr(0, end)));
        }
    }
}

// A one-line bar on a terminal; elsewhere a plain line per tenth, so logs stay readable.
class DownloadProgress {
public:
    DownloadProgress(std::ostream &err, bool terminal) : err_(err), terminal_(terminal) {}
    ~DownloadProgress() {
        // The carriage return and the erase-to-end-of-line sequence wipe the bar, so the next
        // message starts on an empty line. drawn_ stays false off a terminal, which keeps escape
        // codes out of logs.
        if (drawn_) err_ << "\r\033[K" << std::flush;
    }
    // A copy would wipe the line a second time when destroyed, so the download callback has to
    // refer to the one object.
    DownloadProgress(const DownloadProgress &) = delete;
    DownloadProgress &operator=(const DownloadProgress &) = delete;

    void operator()(std::uint64_t received, std::uint64_t total) {
        const std::string amount = std::to_string(received / 1024) + " / " + std::to_string(total / 1024) + " KB";
        // Without a total the percentage below would divide by zero. A terminal gets the running
        // amount; plain output gets nothing, as there are no tenths to report.
        if (total == 0) {
            if (terminal_) {
                err_ << "\rDownloading " << amount << std::flush;
                drawn_ = true;
            }
            return;
        }
        // Capped at 100 because a higher value would make the count of spaces below negative, and
        // huge once cast to size_t. 5000 of 4000 bytes gives 125, hence 100.
        const int percent = static_cast<int>(std::min<std::uint64_t>(100, received * 100 / total));
        if (terminal_) {
            // Redraws only when the whole percent changes, so the amount in KB advances in the
            // same steps.
            if (percent == percent_) return;
            percent_ = percent;
            constexpr int kWidth = 30;
            // Rounds down: 50% fills 15 of the 30 cells, 99% fills 29, and only 100% fills them
            // all.
            const int filled = percent * kWidth / 100;
            err_ << "\rDownloading [" << std::string(static_cast<std::size_t>(filled), '#')
                 << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent << "% " << amount
                 << std::flush;
            drawn_ = true;
        } else if (percent / 10 != percent_ / 10) {
            // Reached when the tenth changes: after a line at 12%, 19% prints nothing and 20%
            // prints again. A jump from 12% to 45% gives one line, not three.
            percent_ = percent;
            err_ << "Downloaded " << percent << "% (" << amount << ")\n";
        }
    }

private:
    std::ostream &err_;
    bool terminal_;
    // Differs from 0, so a terminal draws the bar at 0% too. For plain output -1 / 10 is 0 in C++,
    // so the first line waits for 10%.
    int percent_ = -1;
    bool drawn_ = false;
};

}  // namespace

void addUpdateCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("update", "Check for and install a newer Tavrel from the maker's server");
    group->require_subcommand(1);

    auto *check = group->add_subcommand("check", "Ask the maker's server whether a newer release exists");
    check->callback([&ctx] {
        const auto service = makeService();
        const auto info = checkOrFail(service);
        if (ctx.json) {
            ctx.printJson(infoToJson(service.currentVersion(), info));
        } else {
            printInfo(ctx, service.currentVersion(), info);
        }
    });

    auto *install = group->add_subcommand(
        "install", "Download, check and unpack the newer release, and start the script that installs it on exit");
    install->callback([&ctx] {
        const auto service = makeService();
        const auto info = checkOrFail(service);
        // Nothing to install is no error: the command then answers just as `update check` does.
        if (!info.available) {
            if (ctx.json) {
                ctx.printJson(infoToJson(service.currentVersion(), info));
            } else {
                printInfo(ctx, service.currentVersion(), info);
            }
            return;
        }
        if (!ctx.json) ctx.printLine("Downloading update " + info.latest.value_or(""));
        // Starts as a failure that the download's result overwrites; it is declared out here
        // because it has to outlive the block that holds the progress display.
        core::Result<std::filesystem::path> package = core::AppException("");
        {
            // The inner block destroys the progress object before the outcome is examined, so the
            // bar is wiped before an error or the next message appears. It must outlive the
            // download call, whose callback refers to it.
            DownloadProgress progress(*ctx.err, platform::standardErrorIsTerminal());
            package = service.download(info, [&progress](std::uint64_t r, std::uint64_t t) { progress(r, t); });
        }
        if (package.isFailure()) throw CommandFailed(package.exception());
        if (!ctx.json) ctx.printLine("Extracting update package");
        // Each stage takes the path the one before produced, and a failure throws, so
        // launchInstaller is never reached after a failed download or unpacking.
        auto folder = service.extract(package.value());
        if (folder.isFailure()) throw CommandFailed(folder.exception());
        if (!ctx.json) ctx.printLine("Launching installer");
        auto script = service.launchInstaller(folder.value());
        if (script.isFailure()) throw CommandFailed(script.exception());
        if (ctx.json) {
            auto out = infoToJson(service.currentVersion(), info);
            out["script"] = script.value().string();
            ctx.printJson(out);
        } else {
            ctx.printLine("Installer launched: close every Tavrel window and the update is applied (" +
                          script.value().string() + ").");
        }
    });
}

}  // namespace tavrel::cli
