// tavrel-cli nmh install [IDS...] | uninstall: registers `tavrel` as the native-messaging host of
// the person's browsers, as the settings screen's buttons do.
#include "bridge/nmh_installer.hpp"
#include "cli/commands.hpp"
#include "platform/executable_path.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

namespace tavrel::cli {
namespace {

// An absent path is written as an explicit null, so the object has the same three keys whether or
// not a manifest is involved.
nlohmann::ordered_json resultToJson(const bridge::NmhInstallResult &r) {
    nlohmann::ordered_json out{{"success", r.success}, {"message", r.message}};
    out["manifestPath"] = r.manifestPath ? nlohmann::ordered_json(*r.manifestPath) : nlohmann::ordered_json();
    return out;
}

// The result is printed before a failure is thrown, so a --json caller still gets the object with
// success false; the exception then carries the same message out of the command.
void report(const CliContext &ctx, const bridge::NmhInstallResult &result) {
    if (ctx.json) {
        ctx.printJson(resultToJson(result));
    } else {
        ctx.printLine(result.message);
        if (result.manifestPath) ctx.printLine("Manifest: " + *result.manifestPath);
    }
    if (!result.success) throw CommandFailed(result.message);
}

// The browsers start `tavrel`, which is installed beside this program.
std::filesystem::path hostProgram(const std::string &given) {
    // A relative path is resolved against the current folder here, because a browser starts the
    // host from a working directory of its own.
    if (!given.empty()) return std::filesystem::absolute(given);
    const auto beside = platform::executablePath().parent_path() / "tavrel";
    // The bare name is tried first, then the Windows one: "tavrel" has no extension, so
    // replace_extension appends and gives "tavrel.exe". It changes its object in place, hence the
    // copy of `beside`.
    for (const auto &candidate : {beside, std::filesystem::path(beside).replace_extension(".exe")}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    throw UsageError("The program tavrel was not found beside tavrel-cli; give its path with --host.");
}

// A given folder replaces the whole default browser list with a single entry; the other defaults
// stay. Install and uninstall both build their options here, so the same --browser-dir names the
// same place for either.
bridge::NmhInstaller::Options installerOptions(const std::string &browserDir) {
    auto options = bridge::NmhInstaller::defaults();
    if (!browserDir.empty()) {
        const auto folder = std::filesystem::absolute(browserDir);
        options.browsers = {{folder.string(), false, folder, {}}};
    }
    return options;
}

}  // namespace

void addNmhCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("nmh", "Register Tavrel as the native-messaging host of your browsers");
    group->require_subcommand(1);

    // CLI11 writes into these and runs the callbacks while parsing, after this function has
    // returned, so they must outlive it. Both subcommands bind browserDir, which works because
    // exactly one of them is accepted per run.
    static std::vector<std::string> ids;
    static std::string host;
    static std::string browserDir;
    auto *install = group->add_subcommand(
        "install", "Write the host manifest for every browser (Chrome, Edge, Chromium, Brave, Firefox)");
    install->add_option("IDS", ids,
                        "Further extension ids allowed to connect (default: the setting nmhExtensionIds); ours are "
                        "always allowed");
    install->add_option("--host", host, "The tavrel program the browsers start (default: the one beside tavrel-cli)");
    install->add_option("--browser-dir", browserDir,
                        "Write only into this folder (a Chromium --user-data-dir's NativeMessagingHosts)");
    install->callback([&ctx] {
        std::vector<std::string> entered;
        // Ids on the command line take the place of the stored setting; the two lists are not
        // merged. One argument may itself hold several ids, so each is split the same way as the
        // setting.
        if (ids.empty()) {
            entered = bridge::splitExtensionIds(
                settings::SharedPrefsSettingsRepository::inSupportFolder()->load().nmhExtensionIds);
        } else {
            for (const auto &given : ids) {
                for (auto &piece : bridge::splitExtensionIds(given)) entered.push_back(std::move(piece));
            }
        }
        auto options = installerOptions(browserDir);
        // A missing program throws here, before the installer is built, so nothing has been
        // registered by then.
        options.executable = hostProgram(host);
        report(ctx, bridge::NmhInstaller(options).install(entered));
    });

    auto *uninstall = group->add_subcommand("uninstall", "Remove the registration from every browser");
    uninstall->add_option("--browser-dir", browserDir, "Remove only from this folder");
    // No executable is looked up for removal, so this does not fail when tavrel is no longer
    // beside this program.
    uninstall->callback([&ctx] { report(ctx, bridge::NmhInstaller(installerOptions(browserDir)).uninstall()); });
}

}  // namespace tavrel::cli
