// tavrel-cli manifest sign | verify: the maker's side of the signed trust-list and update
// manifests. `sign` writes both signatures (Ed25519 first, then the HMAC over the rest, which
// includes the Ed25519 member); `verify` checks every signature a manifest carries. Key files are
// read, never printed.
#include <fstream>
#include <iterator>

#include "cli/commands.hpp"
#include "core/secure_string.hpp"
#include "core/time.hpp"
#include "net/signed_response.hpp"
#include "platform/atomic_file.hpp"

namespace tavrel::cli {
namespace {

// Reads a file as it is, without changing line ends. what names the kind of file in the error, as
// in "Cannot read the manifest x.json."
std::string readWholeFile(const std::string &file, const std::string &what) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw CommandFailed("Cannot read the " + what + " " + file + ".");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CommandFailed("Cannot read the " + what + " " + file + ".");
    return content;
}

nlohmann::json readManifest(const std::string &file) {
    const std::string text = readWholeFile(file, "manifest");
    // The false turns parser exceptions off, so bad JSON comes back as a discarded value and gets
    // the same message as an array or a plain number. Only an object will do, because the callers
    // look up and set members by name.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw CommandFailed(file + " is not a JSON object.");
    return json;
}

// The key text as the server uses it: the file's content without a trailing line end.
std::string readHmacKey(const std::string &file) {
    // The loop below removes trailing spaces as well as line ends, so "abc \r\n" gives "abc";
    // leading spaces are kept as part of the key. A file with nothing else in it is refused as
    // empty.
    std::string key = readWholeFile(file, "HMAC key file");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    if (key.empty()) throw CommandFailed("The HMAC key file " + file + " is empty.");
    return key;
}

// Filled by the option parser. An empty sequence means that none was given, which differs from a
// given 0.
struct ManifestSignOptions {
    std::string file;
    std::string hmacKey;
    std::string ed25519Key;
    int validDays = 30;
    std::optional<std::int64_t> sequence;
};

// Both key paths are optional here; an empty one leaves the default in ManifestKeys as it is.
struct ManifestVerifyOptions {
    std::string file;
    std::string hmacKey;
    std::string ed25519PublicKey;
};

// Words for one signature in the report. Presence is tested first, so a missing signature reads
// "absent" and not "INVALID".
std::string verdict(bool present, bool valid) {
    if (!present) return "absent";
    return valid ? "valid" : "INVALID";
}

}  // namespace

void addManifestCommands(CLI::App &app, CliContext &ctx) {
    auto *group = app.add_subcommand("manifest", "Sign and check the maker's trust-list and update manifests");
    group->require_subcommand(1);

    // Static, as the callback reads the options after this function has returned; verify has an
    // object of its own, so the two commands share no values.
    static ManifestSignOptions signOptions;
    auto *sign = group->add_subcommand(
        "sign", "Sign a manifest with the maker's keys (Ed25519, then the HMAC) and write it back in place");
    sign->add_option("FILE", signOptions.file, "The manifest, a JSON object")->required();
    sign->add_option("--hmac-key", signOptions.hmacKey, "A file holding the 64-character HMAC key text")
        ->required()
        ->option_text("FILE");
    sign->add_option("--ed25519-key", signOptions.ed25519Key, "The maker's Ed25519 private key (PEM)")
        ->required()
        ->option_text("FILE");
    sign->add_option("--valid-days", signOptions.validDays,
                     "Days the manifest holds from now (its \"expires\"); default 30")
        ->check(CLI::Range(1, 3650));
    sign->add_option("--sequence", signOptions.sequence,
                     "Its \"sequence\": a number no lower than any manifest of its kind before; default the "
                     "seconds since 1970");
    // The order matters: expires and sequence are set first, then the manifest is signed, then it
    // is written. Changing a member after signing would leave the signatures not matching the
    // text. The file is replaced last, so a bad key leaves the old manifest in place.
    sign->callback([&ctx] {
        auto manifest = readManifest(signOptions.file);
        // A copy replayed later is refused by its expiry and its place in the sequence.
        const auto now = core::nowUtc();
        // Overwrites any expiry already in the file. The default of 30 days adds 30 times 24
        // hours, that is 720 hours, to the current UTC time.
        manifest["expires"] = core::formatIsoUtc(now + std::chrono::hours(24) * signOptions.validDays);
        // A given number is used as it stands. Otherwise the clock supplies it, so a manifest
        // signed 60 seconds later gets a number 60 higher, using the same now as the expiry.
        manifest["sequence"] = signOptions.sequence.value_or(
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
        const std::string hmacKey = readHmacKey(signOptions.hmacKey);
        std::string pem = readWholeFile(signOptions.ed25519Key, "Ed25519 key file");
        const core::SecureString privateKey(pem);
        // Wipes the plain string as soon as the SecureString is built; otherwise the private key
        // would stay readable in it until the callback ends. Only privateKey may be used from here
        // on.
        core::secureWipe(pem.data(), pem.size());
        auto signedManifest = net::SignedResponse::sign(manifest, hmacKey, privateKey.view());
        if (signedManifest.isFailure()) throw CommandFailed(signedManifest.exception());
        // The signed value is written indented by two spaces, with a line feed at the end.
        const std::string text = signedManifest.value().dump(2) + "\n";
        if (const auto error = platform::replaceFileAtomically(signOptions.file, text)) {
            throw CommandFailed("Cannot write " + signOptions.file + ": " + error.message() + ".");
        }
        if (ctx.json) {
            ctx.printJson({{"file", signOptions.file},
                           {"signature", signedManifest.value()["signature"]},
                           {"signatureEd25519", signedManifest.value()["signatureEd25519"]}});
        } else {
            ctx.printLine("Signed " + signOptions.file + " (signatureEd25519, then signature).");
        }
    });

    static ManifestVerifyOptions verifyOptions;
    auto *verify = group->add_subcommand(
        "verify", "Check every signature of a manifest; exit 0 only when each one present is valid");
    verify->add_option("FILE", verifyOptions.file, "The manifest, a JSON object")->required();
    verify->add_option("--hmac-key", verifyOptions.hmacKey, "A file holding the HMAC key text (default: this build's)")
        ->option_text("FILE");
    verify
        ->add_option("--ed25519-public-key", verifyOptions.ed25519PublicKey,
                     "The maker's Ed25519 public key (PEM; default: this build's)")
        ->option_text("FILE");
    verify->callback([&ctx] {
        const auto manifest = readManifest(verifyOptions.file);
        // Starts with the defaults; the two options below each replace one key only when given.
        net::ManifestKeys keys;
        if (!verifyOptions.hmacKey.empty()) keys.hmacKey = readHmacKey(verifyOptions.hmacKey);
        if (!verifyOptions.ed25519PublicKey.empty()) {
            keys.ed25519PublicKey = net::SignedResponse::ed25519PublicKeyFromPem(
                readWholeFile(verifyOptions.ed25519PublicKey, "Ed25519 public key file"));
            // An unreadable file has already thrown in readWholeFile, so this is about a file that
            // was read but holds no usable key.
            if (!keys.ed25519PublicKey) {
                throw CommandFailed("The file " + verifyOptions.ed25519PublicKey +
                                    " holds no Ed25519 key in PEM form.");
            }
        }
        const auto hmacMember = manifest.find("signature");
        const bool hmacPresent = hmacMember != manifest.end();
        // A signature member of another type is malformed, and ends the command before any report
        // is printed.
        if (hmacPresent && !hmacMember->is_string()) throw CommandFailed("The member \"signature\" is not a text.");
        // The check runs only when the member is there, so an absent signature counts as not
        // valid.
        const bool hmacValid = hmacPresent && net::SignedResponse::verify(manifest, keys.hmacKey);
        const bool edPresent = manifest.contains("signatureEd25519");
        // No key means neither the option nor the default supplied one. The Ed25519 result is then
        // reported as "not checked" and left out of the decision.
        const bool edChecked = keys.ed25519PublicKey.has_value();
        // The edChecked test must come first, because *keys.ed25519PublicKey may be read only when
        // a key is there.
        const bool edValid = edChecked && net::SignedResponse::verifyEd25519(manifest, *keys.ed25519PublicKey);

        // A signature that cannot be checked for want of a key does not count as checked; one
        // that a configured key requires must be there.
        const bool ok = hmacPresent && hmacValid && (edChecked ? edValid : true) && (edPresent || !edChecked);
        // The report is printed before the verdict is acted on, so a failing manifest still shows
        // which signature is at fault. With a valid HMAC, a public key and no Ed25519 member it
        // says "absent" and fails; with no public key the HMAC alone decides.
        if (ctx.json) {
            ctx.printJson({{"file", verifyOptions.file},
                           {"signature", verdict(hmacPresent, hmacValid)},
                           {"signatureEd25519", edChecked ? verdict(edPresent, edValid) : "not checked"},
                           {"valid", ok}});
        } else {
            ctx.printLine("signature (HMAC-SHA256): " + verdict(hmacPresent, hmacValid));
            ctx.printLine("signatureEd25519:        " +
                          (edChecked ? verdict(edPresent, edValid) : std::string("not checked (no public key)")));
        }
        // Thrown in both output forms, so with --json the document goes to standard output, the
        // message to standard error, and the exit code is 1.
        if (!ok) throw CommandFailed("The manifest " + verifyOptions.file + " is not validly signed.");
    });
}

}  // namespace tavrel::cli
