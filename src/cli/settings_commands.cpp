// tavrel-cli settings show | get FIELD | set FIELD VALUE
#include <iostream>

#include "cli/activity_log.hpp"
#include "cli/commands.hpp"
#include "cli/settings_session.hpp"
#include "platform/console.hpp"
#include "settings/settings_fields.hpp"
#include "settings/settings_notifier.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

namespace tavrel::cli {
namespace {

using settings::AppSettings;

// Strings are taken out before dump(), which would print them with quotes and escapes. Numbers,
// booleans and lists keep their JSON spelling.
std::string plainText(const nlohmann::ordered_json &v) {
    if (v.is_null()) return "(none)";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Called before a session is opened or standard input is read, so a misspelt name ends the command
// with the list of known fields and nothing loaded or changed.
void requireField(const std::string &field) {
    const auto &names = settings::settingsFieldNames();
    if (std::find(names.begin(), names.end(), field) == names.end()) {
        std::string all;
        for (const auto &n : names) all += "\n  " + n;
        throw UsageError("unknown settings field \"" + field + "\"; the fields are:" + all);
    }
}

void applySet(settings::SettingsNotifier &notifier, const std::string &field, const std::string &value) {
    // The text is checked and converted on a copy. An invalid value throws before the notifier is
    // touched, and this check also covers the fields whose setters below take the raw text.
    AppSettings next = notifier.state();
    if (auto error = settings::setSettingsField(next, field, value)) throw UsageError(*error);
    // The setters carry the rules that go with a field (enciphered credentials, switching to the
    // real token when a driver is chosen); every other field is a plain update.
    if (field == "timestampUsername") {
        notifier.setTimestampCredentials(value, std::nullopt);
    } else if (field == "timestampPassword") {
        notifier.setTimestampCredentials(std::nullopt, core::SharedSecret(value));
    } else if (field == "pkcs11LibraryPath") {
        notifier.setPkcs11LibraryPath(value);
    } else if (field == "timestampServerUrl") {
        notifier.setTimestampServerUrl(value);
    } else if (field == "providerType") {
        // This setter takes the enum, so it gets the member that setSettingsField has just parsed
        // into the copy.
        notifier.setProviderType(next.providerType);
    } else if (field == "languageCode") {
        notifier.setLanguageCode(value);
    } else {
        // The copy holds the full current state with one field changed, so the other settings go
        // through as they were.
        notifier.update(next);
    }
}

}  // namespace

void addSettingsCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("settings", "Show and change the stored settings");
    group->require_subcommand(1);

    auto *show = group->add_subcommand("show", "Print every setting (credentials masked)");
    show->callback([&ctx] {
        // The session is created inside the callback, so registering the commands opens no
        // settings.
        SettingsSession session;
        const auto json = settings::settingsToJson(session.loaded());
        if (ctx.json) {
            ctx.printJson(json);
            return;
        }
        for (const auto &[key, value] : json.items()) ctx.printLine(key + ": " + plainText(value));
    });

    auto *get = group->add_subcommand("get", "Print one setting");
    // Static because the option is bound by reference and filled during parsing, after this
    // function has returned.
    static std::string getField;
    get->add_option("FIELD", getField, "An AppSettings field name, e.g. defaultSignatureLevel")->required();
    get->callback([&ctx] {
        requireField(getField);
        SettingsSession session;
        // Reads from the same JSON that `show` prints, so a credential comes out masked here too.
        // requireField has to come first: [] on a missing key would give null instead of an error.
        const auto value = settings::settingsToJson(session.loaded())[getField];
        if (ctx.json) {
            ctx.printJson(nlohmann::ordered_json{{getField, value}});
        } else {
            ctx.printLine(plainText(value));
        }
    });

    auto *set = group->add_subcommand("set", "Change one setting");
    static std::string setField;
    static std::string setValue;
    set->add_option("FIELD", setField, "An AppSettings field name")->required();
    set->add_option("VALUE", setValue,
                    "The new value: enums by member name, booleans true/false; \"-\" reads it from standard input "
                    "(keeps a password out of the process list)")
        ->required();
    set->callback([&ctx] {
        requireField(setField);
        SettingsSession session;
        // Called for its effect, not its result: applySet starts from notifier.state(), which must
        // hold the stored values before one of them is changed.
        session.loaded();
        // Only a password given as "-" takes this path, and it bypasses applySet. When no line can
        // be read, an empty secret is set.
        if (setField == "timestampPassword" && setValue == "-") {
            // Straight into a wiping buffer: the password never sits in a plain string of ours.
            auto secret = platform::readSecretLine(0);
            session.notifier.setTimestampCredentials(
                std::nullopt, secret ? core::SharedSecret(std::move(*secret)) : core::SharedSecret(""));
        } else {
            std::string value = setValue;
            if (value == "-") {
                std::getline(std::cin, value);
                // getline removes the "\n" only, so input with Windows line ends would leave a
                // "\r" in the value: "true\r\n" must become "true".
                if (!value.empty() && value.back() == '\r') value.pop_back();
            }
            applySet(session.notifier, setField, value);
        }
        // Read back from the notifier instead of echoing the typed text, so the output shows what
        // the setter made of the value.
        const auto shown = settings::settingsToJson(session.notifier.state())[setField];
        // The value as `settings show` gives it: a credential stays masked in the log too.
        logActivity(core::LogLevel::info, kSourceSettings, "Setting " + setField + " changed",
                    "New value: " + plainText(shown));
        if (ctx.json) {
            ctx.printJson(nlohmann::ordered_json{{setField, shown}});
        } else {
            ctx.printLine(setField + ": " + plainText(shown));
        }
    });
}

}  // namespace tavrel::cli
