// tavrel-cli cert show FILE: a DER or PEM certificate as the certificate lists show it.
#include "cli/commands.hpp"
#include "cli/pem_input.hpp"
#include "cli/record_json.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::cli {

void addCertCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("cert", "Read X.509 certificates");
    group->require_subcommand(1);

    // Static because the callback runs during app.parse, after this function has returned, and the
    // option and the callback both still use this string.
    static std::string file;
    auto *show = group->add_subcommand("show", "Print the fields of a DER or PEM certificate");
    show->add_option("FILE", file, "The certificate file")->required();
    show->callback([&ctx] {
        const auto der = readDerOrPem(file, "CERTIFICATE");
        const auto parsed = x509::X509Parser::parse(der, "file", {});
        // Passing on the AppException rather than its text lets CommandFailed render the message
        // later in the person's language.
        if (!parsed) throw CommandFailed(parsed.exception());
        const auto &c = parsed.value();
        if (ctx.json) {
            ctx.printJson(certificateWithDerivedToJson(c));
            return;
        }
        std::string usages;
        // The separator goes before each usage except the first, so usages a and b become "a, b",
        // and an empty list leaves the string empty for the "-" below.
        for (const auto &u : c.keyUsages) usages += (usages.empty() ? "" : ", ") + u;
        ctx.printLine("Subject:       " + c.subject);
        ctx.printLine("Issuer:        " + c.issuer);
        ctx.printLine("Serial number: " + c.serialNumber);
        ctx.printLine("Not before:    " + core::formatIsoUtc(c.notBefore));
        ctx.printLine("Not after:     " + core::formatIsoUtc(c.notAfter) + (c.isExpired() ? " (expired)" : ""));
        // A size of 0 or less is not printed: RSA with 2048 gives "RSA 2048", with 0 just "RSA".
        ctx.printLine("Key:           " + c.keyAlgorithm + (c.keySize > 0 ? " " + std::to_string(c.keySize) : ""));
        ctx.printLine("Key usages:    " + (usages.empty() ? std::string("-") : usages));
        ctx.printLine(std::string("Qualified:     ") + (c.isQualified ? "yes" : "no"));
        ctx.printLine("Thumbprint:    " + c.thumbprint);
    });
}

}  // namespace tavrel::cli
