// tavrel-cli trust add FILE | remove NAME | list: the CA certificates the person trusts on top
// of the shipped anchors; trust refresh: the maker's signed trust list. Every verification uses
// them all.
#include "cli/commands.hpp"
#include "cli/record_json.hpp"
#include "core/time.hpp"
#include "settings/shared_prefs_settings_repository.hpp"
#include "trust/trust_store_service.hpp"
#include "trust/user_anchor_store.hpp"

namespace tavrel::cli {
namespace {

// nlohmann reads a braced list of pairs that each start with a string as an object, so this yields
// an object with two keys and not an array.
nlohmann::ordered_json anchorToJson(const trust::UserAnchor &a) {
    return {{"name", a.name}, {"certificate", certificateToJson(a.certificate)}};
}

void printAnchor(const CliContext &ctx, const trust::UserAnchor &a) {
    ctx.printLine(a.name);
    ctx.printLine("  subject:    " + a.certificate.subject);
    ctx.printLine("  valid:      " + core::formatIsoUtc(a.certificate.notBefore) + " to " +
                  core::formatIsoUtc(a.certificate.notAfter));
    ctx.printLine("  thumbprint: " + a.certificate.thumbprint);
}

// With no anchors, JSON output is still [] while text output is nothing at all, so callers print
// their own heading or empty notice.
void printAnchors(const CliContext &ctx, const std::vector<trust::UserAnchor> &anchors) {
    if (ctx.json) {
        auto list = nlohmann::ordered_json::array();
        for (const auto &a : anchors) list.push_back(anchorToJson(a));
        ctx.printJson(list);
        return;
    }
    for (const auto &a : anchors) printAnchor(ctx, a);
}

}  // namespace

void addTrustCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("trust", "Manage the CA certificates you trust in addition to the shipped ones");
    // CLI11 then demands exactly one of add, remove, refresh and list; `trust` alone is a parse
    // error.
    group->require_subcommand(1);

    // Static because CLI11 writes to it during parsing, after this function has returned.
    static std::string addFile;
    auto *add = group->add_subcommand("add", "Trust the CA certificates of a file (DER or PEM, several in one PEM)");
    add->add_option("FILE", addFile, "A .pem, .crt, .cer or .der file")->required();
    add->callback([&ctx] {
        const auto store = trust::UserAnchorStore::inSupportFolder();
        auto added = store.add(addFile);
        if (added.isFailure()) throw CommandFailed(added.exception());
        // Success with an empty list means the file brought nothing new. These two lines are for
        // text only: under JSON the array from printAnchors has to stand alone, and this case
        // gives [].
        if (!ctx.json && added.value().empty()) ctx.printLine("Already trusted: nothing added.");
        if (!ctx.json && !added.value().empty()) ctx.printLine("Now trusted:");
        printAnchors(ctx, added.value());
    });

    static std::string removeName;
    auto *remove = group->add_subcommand("remove", "Stop trusting a certificate you added");
    remove->add_option("NAME", removeName, "The name `trust list` shows, or the certificate's thumbprint")->required();
    remove->callback([&ctx] {
        auto removed = trust::UserAnchorStore::inSupportFolder().remove(removeName);
        if (removed.isFailure()) throw CommandFailed(removed.exception());
        // Prints one object, not the array that add and list print, since a removal yields a
        // single anchor.
        if (ctx.json) {
            ctx.printJson(anchorToJson(removed.value()));
        } else {
            ctx.printLine("No longer trusted: " + removed.value().name + " (" + removed.value().certificate.subject +
                          ")");
        }
    });

    auto *refresh = group->add_subcommand(
        "refresh", "Download the maker's signed trust list and its certificates (used by every verification)");
    refresh->callback([&ctx] {
        // Loaded inside the callback, so the host comes from the settings as saved when the
        // command runs, not when it is registered.
        const auto host = settings::SharedPrefsSettingsRepository::inSupportFolder()->load().makerServerHost;
        const trust::TrustStoreService service(host);
        auto entries = service.refresh();
        // A failed refresh ends the command before anything is printed, so the output below
        // describes a refresh that succeeded.
        if (entries.isFailure()) throw CommandFailed(entries.exception());
        if (ctx.json) {
            // These entries are flat records of the maker's list and do not share the shape
            // anchorToJson gives to the user's own anchors.
            auto list = nlohmann::ordered_json::array();
            for (const auto &e : entries.value()) {
                list.push_back(
                    {{"id", e.id}, {"name", e.name}, {"fileName", e.fileName}, {"fingerprint", e.fingerprint}});
            }
            ctx.printJson({{"storePath", service.storePath().string()}, {"certificates", list}});
            return;
        }
        ctx.printLine("The maker's trust list (" + service.storePath().string() +
                      "): " + std::to_string(entries.value().size()) + " certificate(s)");
        for (const auto &e : entries.value()) ctx.printLine("  " + e.name + "  " + e.fileName);
    });

    auto *list = group->add_subcommand("list", "The certificates you added, and where they are kept");
    list->callback([&ctx] {
        const auto store = trust::UserAnchorStore::inSupportFolder();
        const auto anchors = store.list();
        // A heading would make the output invalid JSON, so JSON mode prints only the array, and
        // the folder is shown in text mode alone.
        if (!ctx.json) {
            ctx.printLine("Your trust anchors (" + store.folder().string() + "):");
            if (anchors.empty()) ctx.printLine("  none; add one with `tavrel-cli trust add FILE`");
        }
        printAnchors(ctx, anchors);
    });
}

}  // namespace tavrel::cli
