// tavrel-cli extend FILE --level LT|LTA|C|X|XL [--signature SIG]: raises a signature that exists to a
// long-term level where it lies (a signed PDF, an XAdES document, or a detached CAdES signature of
// FILE), with the timestamp server of the settings and the trust store's anchors. No token is
// needed: only unsigned parts are added.
#include "app/app_container.hpp"
#include "cli/commands.hpp"
#include "net/revocation_fetcher.hpp"
#include "net/tsa_client.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "platform/support_folder.hpp"
#include "signing/long_term_extension.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "trust/user_anchor_store.hpp"

namespace tavrel::cli {

void addExtendCommands(CLI::App &app, CliContext &ctx) {
    // Grouped in one static object, since the option parser writes to it and the callback reads it
    // after this function has returned.
    struct Options {
        std::string file;
        std::string signature;
        std::string level;
    };
    static Options o;
    auto *extend = app.add_subcommand("extend", "Raise a signature to a long-term level (LT, LTA, C, X or XL)");
    extend->add_option("FILE", o.file, "A signed PDF or XAdES document, or the file a detached CAdES signature signs")
        ->required();
    extend
        ->add_option("--level", o.level,
                     "LT or LTA (LTA again renews the archive timestamp); C, X or XL for a CAdES or XAdES signature, "
                     "which a PDF takes as LT")
        ->required();
    extend->add_option("--signature", o.signature, "The detached CAdES signature (.p7s) of FILE")->option_text("SIG");
    extend->callback([&ctx] {
        using L = core::SignatureLevel;
        std::optional<L> level;
        // Each level is accepted by its label or by its record name, compared exactly, so "lta"
        // does not match the label "LTA". No match leaves level empty and ends in a usage error,
        // exit code 2.
        for (const auto candidate : {L::baseline_lt, L::baseline_lta, L::extended_c, L::extended_x, L::extended_xl}) {
            if (o.level == core::label(candidate) || o.level == core::name(candidate)) level = candidate;
        }
        if (!level) throw UsageError("invalid --level \"" + o.level + "\" (one of: LT, LTA, C, X, XL)");
        app::AppContainer container(
            {.supportFolder = platform::supportFolder(), .findDriver = &pkcs11::findFirstDriverPath});
        // The settings must be loaded before state() is read, as the timestamp server comes from
        // there.
        container.settings().loadIfNeeded();
        const auto s = container.settings().state();
        const signing::TimestampSettings timestamp{s.timestampServerUrl, s.timestampUsername,
                                                   signing::TimestampSettings::secret(s.timestampPassword),
                                                   &trust::trustedAnchors};
        signing::LongTermContext context;
        context.validation.anchors = &trust::trustedAnchors;
        // Taken once, so the whole extension works with a single moment.
        context.at = core::nowUtc();
        // Called back by the extension when it needs a timestamp. It captures by reference, so
        // timestamp and context must stay alive until extendSignatureFile returns, and
        // context.hash is read at the time of the call. The return type is spelled out because the
        // two returns have different types.
        context.stamp = [&](core::ByteView digest) -> core::Result<net::TimestampToken> {
            // A missing and an empty URL are treated alike. The check sits here, so it comes up
            // only when a timestamp is asked for, and it is returned as a failure rather than
            // thrown.
            if (!timestamp.url || timestamp.url->empty()) {
                return core::SigningException(
                    "A long-term level requires a TSA URL. Configure one in Settings → Timestamp Server.");
            }
            return net::TsaClient::requestTimestamp(digest, context.hash, *timestamp.url, timestamp.username,
                                                    timestamp.password, timestamp.certificates);
        };
        // Stays empty without --signature, which tells the extension that the signature is in FILE
        // itself.
        std::optional<std::filesystem::path> signature;
        if (!o.signature.empty()) signature = std::filesystem::path(o.signature);
        auto result = signing::extendSignatureFile(o.file, signature, *level, context);
        if (result.isFailure()) throw CommandFailed(result.exception());
        if (ctx.json) {
            // The level printed is the one reached, taken from the result, which can differ from
            // the one asked for: a PDF takes C, X or XL as LT. JSON carries its record name, the
            // text form its label.
            ctx.printJson(
                {{"outputPath", result.value().outputPath}, {"level", std::string(core::name(result.value().level))}});
        } else {
            ctx.printLine("Extended " + result.value().outputPath);
            ctx.printLine("Signature level: " + std::string(core::label(result.value().level)));
        }
    });
}

}  // namespace tavrel::cli
