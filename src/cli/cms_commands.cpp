// tavrel-cli cms show FILE [--content FILE]: what a detached CMS signature holds, and whether each
// signer's signature verifies against the embedded certificate its identifier names.
// tavrel-cli extract FILE [--output PATH] [--force]: the document an enveloping signature carries.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/commands.hpp"
#include "cli/pem_input.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "core/bytes.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/signature_check.hpp"
#include "platform/atomic_file.hpp"
#include "verify/enclosed_document.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::cli {
namespace {

// What checkSigner found for one signer. signatureValid starts false and stays so when the check
// cannot be made: no matching certificate, an unknown digest algorithm, or neither signed
// attributes nor content.
struct SignerReport {
    bool signatureValid = false;
    std::optional<bool> contentDigestValid;  // only when the content was given
};

// The signature covers the signed attributes, or the content itself when there are none. The
// signer's certificate is the one its identifier names exactly (issuer and serial, or key id).
SignerReport checkSigner(const cms::ParsedSignerInfo &signer, const std::vector<core::Bytes> &certificates,
                         const std::optional<core::Bytes> &content) {
    SignerReport report;
    const auto hash = crypto::digestNamedBy(signer.digestAlgorithmOid);
    // The comparison needs all three: the content, a digest algorithm we know and the signer's
    // messageDigest attribute. It is independent of the signature check below, so a wrong
    // --content file can give a valid signature next to a digest that does not match.
    if (content && hash && signer.messageDigest) {
        report.contentDigestValid = *signer.messageDigest == crypto::Hasher::digest(*hash, *content);
    } else if (content) {
        // The content was given but there is nothing to compare it with. This reports false; the
        // field stays empty only when no content was given.
        report.contentDigestValid = false;
    }
    // The result is an index into certificates, empty when none of them matches the signer's
    // identifier. The digest result set above is still returned in that case.
    const auto index = cms::CmsVerifier::findSignerCertificate(signer, certificates);
    if (!index || !hash) return report;

    const bool hasAttributes = !signer.signedAttributesDer.empty();
    // Without signed attributes the signature covers the content itself, so there is nothing to
    // verify until the content is given. This return also guarantees that *content below is there
    // whenever it is used.
    if (!hasAttributes && !content) return report;
    // A view, not a copy: it points into signer or content, and both outlive the call that uses
    // it.
    const core::ByteView signedBytes =
        hasAttributes ? core::ByteView(signer.signedAttributesDer) : core::ByteView(*content);
    report.signatureValid =
        cms::CmsVerifier::verifySignerSignature(signer, *hash, signedBytes, certificates[*index]).verified;
    return report;
}

// Registers extract. The callback first gets the document out, then settles the target path and
// checks for an existing file, and only then writes, so a failure in the earlier steps leaves the
// disk untouched.
void addExtractCommand(CLI::App &app, CliContext &ctx) {
    // These outlive the function because the option parser fills them, and the callback reads
    // them, after it has returned.
    static std::string file;
    static std::string output;
    static bool force = false;
    auto *extract = app.add_subcommand("extract", "Save the document an enveloping (attached) CAdES signature holds");
    extract->add_option("FILE", file, "The signature (.p7m, .p7s, .imz, .pkcs7; DER, BER or PEM)")->required();
    extract->add_option("--output", output, "Where to save the document (default: FILE without its ending)")
        ->option_text("PATH");
    extract->add_flag("--force", force, "Replace a file that is already there");
    extract->callback([&ctx] {
        std::optional<core::Bytes> content;
        try {
            content = verify::enclosedDocument(file);
        } catch (const core::FormatError &e) {
            throw CommandFailed(e.what());
        }
        // An empty optional means a detached signature, which is different from a file that could
        // not be parsed: that one arrives as a FormatError above.
        if (!content) {
            throw CommandFailed(file +
                                " is a detached signature: it holds no document. The signed document is "
                                "a file of its own.");
        }
        const std::filesystem::path target =
            output.empty() ? verify::enclosedDocumentName(file) : std::filesystem::path(output);
        // The error_code form keeps a failed lookup from throwing; exists then returns false and
        // the write below goes ahead and reports its own error.
        std::error_code error;
        if (!force && std::filesystem::exists(target, error)) {
            throw CommandFailed(target.string() + " exists already; --force replaces it.");
        }
        // The returned error code converts to true on failure, so the body runs only when the file
        // was not written.
        if (const auto failed = platform::replaceFileAtomically(target, core::toString(*content))) {
            throw CommandFailed("Cannot write " + target.string() + ": " + failed.message());
        }
        if (ctx.json) {
            ctx.printJson({{"output", target.string()}, {"size", content->size()}});
            return;
        }
        ctx.printLine("Saved the signed document (" + std::to_string(content->size()) + " bytes): " + target.string());
    });
}

}  // namespace

// Registers two separate things: extract directly under the program, and the cms group with its
// show command.
void addCmsCommands(CLI::App &app, CliContext &ctx) {
    addExtractCommand(app, ctx);

    auto *group = app.add_subcommand("cms", "Read CMS signatures");
    group->require_subcommand(1);

    static std::string file;
    static std::string contentFile;
    auto *show = group->add_subcommand("show", "Print the certificates and signers of a CMS SignedData");
    show->add_option("FILE", file, "The .p7s file (DER or PEM)")->required();
    show->add_option("--content", contentFile, "The signed file, to check the message digest too")->option_text("FILE");
    show->callback([&ctx] {
        // The parser below gets the bytes of DER whichever form the file has; "CMS" is the PEM
        // label asked for.
        const auto der = readDerOrPem(file, "CMS");
        std::optional<core::Bytes> content;
        if (!contentFile.empty()) {
            // Binary mode matters: line end translation on Windows would change the bytes and with
            // them the digest.
            std::ifstream in(contentFile, std::ios::binary);
            if (!in) throw CommandFailed("Cannot read " + contentFile);
            // The extra parentheses around the first iterator keep this from being read as a
            // function declaration. An empty file gives an empty but present content, so the
            // digest is still compared.
            content = core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        cms::ParsedCms parsed;
        try {
            parsed = cms::CmsParser::parse(der);
        } catch (const core::FormatError &e) {
            throw CommandFailed(file + " is not a readable CMS signature. " + e.what());
        }

        // Both output forms are built from certList and signers: --json prints them as they are,
        // and the text form reads the values back out of them. Renaming a key here means changing
        // the text part too.
        auto certList = nlohmann::ordered_json::array();
        for (const auto &c : parsed.certificates) {
            const auto info = x509::X509Parser::parse(c, "cms", {});
            if (info) {
                certList.push_back({{"subject", info.value().subject}, {"serialNumber", info.value().serialNumber}});
            } else {
                // A certificate that cannot be read does not end the command. Its null subject
                // marks it for the text form, which then prints the error; with one of two
                // unreadable, the count still says 2.
                certList.push_back({{"subject", nullptr}, {"error", info.exception().message()}});
            }
        }

        auto signers = nlohmann::ordered_json::array();
        for (const auto &s : parsed.signerInfos) {
            // This takes the raw certificates, not certList, since verification needs their DER
            // bytes.
            const auto report = checkSigner(s, parsed.certificates, content);
            nlohmann::ordered_json j{{"serialNumber", s.serialNumber.toHex()},
                                     {"digestAlgorithmOid", s.digestAlgorithmOid},
                                     {"signatureAlgorithmOid", s.signatureAlgorithmOid}};
            // Null rather than a left-out key when the signer states no time; the text form shows
            // it as "-".
            j["signingTime"] = s.signingTime ? nlohmann::ordered_json(core::formatIsoUtc(*s.signingTime)) : nullptr;
            j["messageDigest"] =
                s.messageDigest ? nlohmann::ordered_json(crypto::toHexLower(*s.messageDigest)) : nullptr;
            j["hasTimestamp"] = s.timestampToken.has_value();
            j["signatureValid"] = report.signatureValid;
            // Unlike the null members above, this key is left out when no content was given, and
            // the text form tests for it with contains.
            if (report.contentDigestValid) j["contentDigestValid"] = *report.contentDigestValid;
            signers.push_back(std::move(j));
        }

        if (ctx.json) {
            ctx.printJson({{"certificates", certList}, {"signerInfos", signers}});
            return;
        }
        ctx.printLine("Certificates: " + std::to_string(certList.size()));
        for (const auto &c : certList) {
            ctx.printLine("  " + (c["subject"].is_string() ? c["subject"].get<std::string>()
                                                           : "(unreadable: " + c["error"].get<std::string>() + ")"));
        }
        ctx.printLine("Signers: " + std::to_string(signers.size()));
        for (const auto &s : signers) {
            ctx.printLine("  Serial number:       " + s["serialNumber"].get<std::string>());
            ctx.printLine("  Digest algorithm:    " + s["digestAlgorithmOid"].get<std::string>());
            ctx.printLine("  Signature algorithm: " + s["signatureAlgorithmOid"].get<std::string>());
            ctx.printLine("  Signing time:        " +
                          (s["signingTime"].is_string() ? s["signingTime"].get<std::string>() : std::string("-")));
            ctx.printLine(std::string("  Timestamp:           ") + (s["hasTimestamp"].get<bool>() ? "yes" : "no"));
            ctx.printLine(std::string("  Signature:           ") +
                          (s["signatureValid"].get<bool>() ? "valid" : "NOT valid"));
            if (s.contains("contentDigestValid")) {
                ctx.printLine(std::string("  Content digest:      ") +
                              (s["contentDigestValid"].get<bool>() ? "matches" : "DOES NOT match"));
            }
        }
    });
}

}  // namespace tavrel::cli
