// tavrel-cli as a user runs it: a real process, a real support folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cms/cms_verifier.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "logs/file_log_repository.hpp"
#include "openssl_signed.hpp"
#include "settings/credential_cipher.hpp"
#include "support/demo_token.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "verify/timestamp_tokens.hpp"

namespace tavrel::cli {
namespace {

// Gives each test a fresh temporary folder that serves as the program's support folder. Every
// cli() call starts a new process, so what one call leaves for the next, such as settings, logs or
// the chosen driver, passes through files in that folder. Tests that call cli() several times rely
// on this order. Tests that need the default folder or the default language call runProcess
// themselves.
class CliTest : public ::testing::Test {
protected:
    // Puts the global options in front of the caller's arguments, so a command and its own options
    // follow them. Both output streams go through consoleText before they are compared; the exit
    // code is handed on as it is. The input becomes the process's standard input.
    test::ProcessResult cli(std::vector<std::string> args, const std::string &input = {}) {
        // The sentences asserted here are the English ones.
        args.insert(args.begin(), {TAVREL_CLI, "--support-dir", dir.path().string(), "--lang", "en"});
        auto r = test::runProcess(args, input);
        r.out = test::consoleText(r.out);
        r.err = test::consoleText(r.err);
        return r;
    }
    test::TempDir dir;
};

#ifndef _WIN32
// Settings, logs and the trust list are the user's alone: the support folder is made 0700 and what
// an older version left readable by others is mended on start; new files are made without rights
// for others.
TEST_F(CliTest, TheSupportFolderIsTheOwnersAlone) {
    namespace fs = std::filesystem;
    // The folder is found through XDG_DATA_HOME here and not through --support-dir, which is why
    // cli() is not used.
    const auto data = dir.path() / "data";
    const auto folder = data / "com.tavrel" / "tavrel";
    fs::create_directories(folder / "logs");
    test::writeFile(folder / "settings.json", "{}\n");
    test::writeFile(folder / "logs" / "tavrel-2026-01-01.log", "old\n");
    // Mode 0755 for the folders; the files below get 0644. Both are set explicitly so that the
    // umask of the machine has no say in the starting state.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    for (const auto &p : {data / "com.tavrel", folder, folder / "logs"}) fs::permissions(p, open);
    for (const auto &p : {folder / "settings.json", folder / "logs" / "tavrel-2026-01-01.log"}) {
        fs::permissions(
            p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    // One command covers both cases: it rewrites settings.json and writes to the activity log,
    // while the old log file is only there to be mended.
    const auto r = test::runProcess({TAVREL_CLI, "settings", "set", "maxRevocationAgeHours", "12"}, {},
                                    {"XDG_DATA_HOME=" + data.string(), "APPDATA=", "USERPROFILE="});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The mask keeps the nine read, write and execute bits, so a set-group-id or sticky bit on a
    // folder does not upset the comparison.
    const auto mode = [](const fs::path &p) { return fs::status(p).permissions() & fs::perms::all; };
    // Folders are expected at 0700, files at 0600.
    const auto folderMode = fs::perms::owner_all;
    const auto fileMode = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(mode(folder), folderMode);
    EXPECT_EQ(mode(folder / "logs"), folderMode);
    EXPECT_EQ(mode(folder / "settings.json"), fileMode);  // written anew
    // Closing the folder alone is not enough: a file already in it must lose its 0644 as well.
    EXPECT_EQ(mode(folder / "logs" / "tavrel-2026-01-01.log"), fileMode);
    // The activity log the command wrote is made the owner's alone too.
    for (const auto &entry : fs::directory_iterator(folder / "logs")) EXPECT_EQ(mode(entry.path()), fileMode);
}
#endif

TEST_F(CliTest, SettingsSetGoesThroughTheStoreRules) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();  // the driver it sets is SoftHSM2's module
    auto r = cli({"settings", "set", "pkcs11LibraryPath", "/usr/lib/softhsm/libsofthsm2.so"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = cli({"settings", "set", "defaultSignatureLevel", "baseline_lta"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A value of "-" makes the command read the secret from standard input, so it does not appear
    // among the process's arguments. The newline that ends the input is not part of the password,
    // as the decrypted value below shows.
    r = cli({"settings", "set", "timestampPassword", "-"}, "çok-gizli\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("çok-gizli"), std::string::npos);

    // The file is read directly because the command's own output masks the password.
    const auto stored = nlohmann::json::parse(test::readFile(dir / "settings.json"));
    EXPECT_EQ(stored["settings_provider"], 1);  // choosing a driver switched to the real token
    // The file stores the level as a number, while the command line takes and prints its name.
    EXPECT_EQ(stored["settings_signature_level"], 3);
    // The stored value is encrypted text; it is decrypted here in the test's own process, so what
    // the program wrote must be readable by another process.
    EXPECT_EQ(settings::CredentialCipher::decrypt(stored["settings_timestamp_password"].get<std::string>()),
              "çok-gizli");

    r = cli({"--json", "settings", "show"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto shown = nlohmann::json::parse(r.out);
    EXPECT_EQ(shown["providerType"], "native");
    // A password that is set shows as a fixed mask, whereas a field without a value is null, so
    // the two can be told apart.
    EXPECT_EQ(shown["timestampPassword"], "********");
    EXPECT_TRUE(shown["timestampUsername"].is_null());
    // Searches for the plain ASCII part only, because JSON may write "ç" as an escape and a search
    // for the whole word would then miss a leak.
    EXPECT_EQ(r.out.find("gizli"), std::string::npos);

    r = cli({"settings", "get", "defaultSignatureLevel"});
    EXPECT_EQ(r.out, "baseline_lta\n");
}

TEST_F(CliTest, ExitCodesForUsageErrors) {
    // Each entry fails for a different cause: an unknown field, a value outside a fixed set, a
    // word that is no boolean here, an unknown level, an unknown command and no command at all.
    // All must end with 2, which sets wrong usage apart from the 1 of a command that ran and
    // failed.
    const std::vector<std::vector<std::string>> usage = {
        {"settings", "get", "noSuchField"},
        {"settings", "set", "defaultHashAlgorithm", "md5"},
        {"settings", "set", "closeToTray", "yes"},
        {"logs", "show", "--level", "fatal"},
        {"no-such-command"},
        {},
    };
    for (const auto &args : usage) {
        const auto r = cli(args);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // Help that was asked for is no error: it exits with 0 and goes to standard output, where the
    // usage errors above write to standard error.
    const auto help = cli({"settings", "set", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("FIELD"), std::string::npos);
}

TEST_F(CliTest, LogsShowAndExport) {
    {
        // The block ends the repository's life before the program runs, and flush() comes first,
        // so both entries are on disk when another process reads the folder.
        logs::FileLogRepository repo(dir / "logs");
        repo.init();
        repo.log(core::LogLevel::info, "app", "Tavrel started", "pid=1");
        repo.log(core::LogLevel::error, "signing", "Signing failed");
        repo.flush();
    }
    // The level is a lower bound: "warning" lets the error through and drops the info entry, so
    // one of two remains.
    auto r = cli({"--json", "logs", "show", "--level", "warning"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto entries = nlohmann::json::parse(r.out);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["message"], "Signing failed");
    EXPECT_EQ(entries[0]["level"], "error");

    // Without a level both entries are exported. They make three lines because the details of the
    // first get an indented line of their own. The exact count also means that the earlier "logs
    // show" run added no entry.
    r = cli({"logs", "export", (dir / "export.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = test::readLines(dir / "export.txt");
    ASSERT_EQ(lines.size(), 3u);
    // Only the end of the line is compared, since a varying timestamp stands before it. The level
    // is padded to seven characters, the length of "WARNING", which keeps the columns aligned.
    EXPECT_TRUE(lines[0].ends_with(" [INFO   ] [app] Tavrel started")) << lines[0];
    EXPECT_EQ(lines[1], "    details: pid=1");
    EXPECT_TRUE(lines[2].ends_with(" [ERROR  ] [signing] Signing failed"));

    // Missing parent folders are not created for an export. The arguments were well formed, so the
    // exit code is 1 and not 2.
    r = cli({"logs", "export", (dir / "no" / "such" / "folder" / "x.txt").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot write"), std::string::npos);
}

TEST_F(CliTest, CertShowReadsDerAndPem) {
    const auto &pki = test::TestPki::shared();
    const auto &cert = pki.get("t61");
    // The same certificate is read in both encodings and must give the same result, down to
    // "derBytes", which is the DER form even when the input was PEM.
    for (const auto &file : {cert.derFile, cert.pemFile}) {
        const auto r = cli({"--json", "cert", "show", file.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        // The Turkish letters must arrive as UTF-8 through the certificate, the JSON and the
        // process's output.
        EXPECT_EQ(j["subject"], "C=TR,L=İSTANBUL,O=Şeker A.Ş.,CN=Çağrı Ğülşen Özçelik");
        EXPECT_EQ(j["subjectCN"], "Çağrı Ğülşen Özçelik");
        EXPECT_EQ(j["keyAlgorithm"], "RSA");
        EXPECT_EQ(j["keySize"], 2048);
        EXPECT_EQ(j["isExpired"], false);
        EXPECT_EQ(j["derBytes"], crypto::base64Encode(cert.der));
    }
    const auto text = cli({"cert", "show", pki.get("p384").pemFile.string()});
    // For an elliptic-curve key the size is that of the curve, here 384 bits. The spaces after the
    // label belong to the aligned text layout and are part of the check.
    EXPECT_NE(text.out.find("Key:           EC 384\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Key usages:    digitalSignature, nonRepudiation\n"), std::string::npos);

    const auto bad = cli({"cert", "show", (dir / "settings.json").string()});
    EXPECT_EQ(bad.exitCode, 1);
    const auto missing = cli({"cert", "show", (dir / "nothing.der").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot read"), std::string::npos);
}

TEST_F(CliTest, CmsShowReportsSignersAndTheirSignatures) {
    const auto &pki = test::TestPki::shared();
    const auto content = dir / "document.txt";
    test::writeFile(content, "Tavrel CLI test\n");
    // An RSA and an elliptic-curve signer, so that both kinds of signature value are checked and
    // then broken.
    for (const char *signer : {"rsa2048", "p521"}) {
        const auto p7s = (dir / "s.p7s").string();
        // Without -nodetach the document stays outside the signature, so it has to be given with
        // --content below. -binary stops openssl from converting line ends, which would make the
        // signed digest differ from that of the file.
        auto r = test::runProcess({"openssl", "cms", "-sign", "-binary", "-in", content.string(), "-signer",
                                   pki.get(signer).pemFile.string(), "-inkey", pki.get(signer).keyFile.string(),
                                   "-outform", "DER", "-out", p7s});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = cli({"--json", "cms", "show", p7s, "--content", content.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        ASSERT_EQ(j["signerInfos"].size(), 1u);
        EXPECT_EQ(j["certificates"][0]["subject"], std::string("C=TR,O=Tavrel Test,CN=Signer ") + signer);
        const auto &s = j["signerInfos"][0];
        // The signer entry names its certificate by serial number; here that must be the embedded
        // one.
        EXPECT_EQ(s["serialNumber"], j["certificates"][0]["serialNumber"]);
        // The identifier of SHA-256; the openssl call names no digest of its own.
        EXPECT_EQ(s["digestAlgorithmOid"], "2.16.840.1.101.3.4.2.1");
        EXPECT_TRUE(s["signingTime"].is_string());
        EXPECT_EQ(s["hasTimestamp"], false);
        // Two separate findings: the signature value fits the signer's key, and the digest in the
        // signed attributes fits the given document. Either can fail without the other.
        EXPECT_EQ(s["signatureValid"], true);
        EXPECT_EQ(s["contentDigestValid"], true);

        // The signature value's last byte flipped: the signer no longer verifies.
        auto bytes = test::readFile(p7s);
        // No unsigned attributes follow the signature value, so it ends the file. Flipping one bit
        // keeps every length intact: the structure still parses and only the mathematical check
        // fails.
        bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        test::writeFile(p7s, bytes);
        // No document is given this time, as the signature value covers the signed attributes and
        // can be checked without it. The command still exits with 0: it reports what it finds,
        // while a verdict through the exit code is the work of "verify".
        r = cli({"--json", "cms", "show", p7s});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["signerInfos"][0]["signatureValid"], false);
    }
    // A certificate is well-formed DER but no CMS message, so the failure has to come from the
    // structure. The message must be a sentence for the user, without the name of an exception
    // type.
    const auto notCms = cli({"cms", "show", pki.get("rsa2048").derFile.string()});
    EXPECT_EQ(notCms.exitCode, 1);
    EXPECT_NE(notCms.err.find("Failed to parse CMS: "), std::string::npos) << notCms.err;
    EXPECT_EQ(notCms.err.find("Exception"), std::string::npos) << notCms.err;
}

TEST_F(CliTest, FirstSettingsLoadStoresTheFirstDriverFound) {
    auto drivers = cli({"--json", "drivers"});
    ASSERT_EQ(drivers.exitCode, 0) << drivers.err;
    // What is found depends on the machine, so the test compares two commands with each other and
    // not with a fixed path.
    const auto found = nlohmann::json::parse(drivers.out);
    // No driver has been set in this fresh folder, so any path returned here was chosen by the
    // program itself.
    const auto stored = cli({"settings", "get", "pkcs11LibraryPath"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    if (found.empty()) {
        EXPECT_EQ(stored.out, "(none)\n");
    } else {
        EXPECT_EQ(stored.out, found[0]["path"].get<std::string>() + "\n");
        // Storing a found driver also switches the provider to the real token, as setting one by
        // hand does.
        EXPECT_EQ(cli({"settings", "get", "providerType"}).out, "native\n");
    }
}

}  // namespace
}  // namespace tavrel::cli

namespace tavrel::cli {
namespace {

// The steps share one document, one signature file and one anchors folder, and change them as they
// go: the document is moved away and brought back, and the signature is later overwritten by one
// with two signers. Each step depends on the state the former left, so they cannot be reordered
// freely.
TEST_F(CliTest, VerifyExitsZeroOnlyForAValidSignature) {
    const auto &pki = test::TestPki::shared();
    const auto content = dir / "contract.txt";
    test::writeFile(content, "Signed terms.\n");
    const auto p7s = dir / "contract.txt.p7s";
    const auto signedBy = test::opensslSignDetached(content, p7s);
    ASSERT_EQ(signedBy.exitCode, 0) << signedBy.err;
    // Not the support folder's own "anchors", which holds the anchors the person added.
    const auto anchors = dir / "given-anchors";
    std::filesystem::create_directories(anchors);
    // Only the root is trusted. The signer's certificate and the intermediate one must come from
    // the signature itself, which gives the chain of three expected below.
    std::filesystem::copy_file(pki.get("root").pemFile, anchors / "root.crt");

    // Only the signature is named; its document is found beside it, under the same name without
    // ".p7s".
    auto r = cli({"--json", "verify", p7s.string(), "--anchors", anchors.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["status"], "valid");
    EXPECT_EQ(result["signer"]["subject"], "C=TR,O=Tavrel Test,CN=Signer p256");
    EXPECT_EQ(result["chain"]["certificates"].size(), 3u);
    EXPECT_TRUE(result["chain"]["isTrusted"].get<bool>());

    // The other way to call it: the document comes first and the signature is named by an option.
    r = cli({"verify", content.string(), "--signature", p7s.string(), "--anchors", anchors.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Status: valid\nIndication: TOTAL-PASSED\nSignature is valid (signer: Signer p256).\n"),
              std::string::npos)
        << r.out;
    // In the person's language (the setting's Turkish by default): the summary, and in JSON beside the
    // fixed English text.
    const std::vector<std::string> verifyArgs{"verify",     content.string(), "--signature",
                                              p7s.string(), "--anchors",      anchors.string()};
    // Built by hand because cli() always adds "--lang en", which would hide the default language.
    std::vector<std::string> turkish{TAVREL_CLI, "--support-dir", dir.path().string()};
    turkish.insert(turkish.end(), verifyArgs.begin(), verifyArgs.end());
    const auto inTurkish = test::runProcess(turkish, {});
    EXPECT_NE(inTurkish.out.find("İmza geçerli (imzalayan: Signer p256)."), std::string::npos) << inTurkish.out;
    // The first three elements are the program, --support-dir and its value, so index 3 is the
    // place for a global option just before "verify".
    turkish.insert(turkish.begin() + 3, "--json");
    const auto json = nlohmann::json::parse(test::runProcess(turkish, {}).out);
    // "message" stays English whatever the language, and "messageId" names the sentence without
    // its wording; the translated text has a place of its own under "localized".
    EXPECT_EQ(json["message"], "Signature is valid (signer: Signer p256).");
    EXPECT_EQ(json["messageId"], "verifyValid");
    EXPECT_EQ(json["localized"]["message"], "İmza geçerli (imzalayan: Signer p256).");

    // Trusting nothing: a verdict, but not a valid one.
    std::filesystem::create_directories(dir / "empty");
    r = cli({"verify", p7s.string(), "--anchors", (dir / "empty").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Status: indeterminate"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Indication: INDETERMINATE, NO_CERTIFICATE_CHAIN_FOUND\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Warning: The signer's certificate path is incomplete and does not lead to a certificate we "
                         "trust"),
              std::string::npos)
        << r.out;

    // Judged as of a moment before the certificate was issued: nothing holds then.
    r = cli({"verify", p7s.string(), "--anchors", anchors.string(), "--at", "2001-02-03", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const auto past = nlohmann::json::parse(r.out);
    EXPECT_EQ(past["indication"], "INDETERMINATE");
    EXPECT_EQ(past["subIndication"], "OUT_OF_BOUNDS_NO_POE");
    EXPECT_EQ(past["signatures"][0]["subIndication"], "OUT_OF_BOUNDS_NO_POE");
    // The last digit of the day is left open, because turning a local date into UTC can move it to
    // a neighbouring day.
    EXPECT_TRUE(past["validationTime"].get<std::string>().starts_with("2001-02-0")) << past["validationTime"];
    // A date that cannot be read is wrong usage, hence 2; the verdict just above, for a date that
    // can be read, gives 1.
    r = cli({"verify", p7s.string(), "--at", "yesterday"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("invalid --at \"yesterday\""), std::string::npos) << r.err;

    // Without the document, who signed is still told; what was signed cannot be.
    std::filesystem::rename(content, dir / "elsewhere.txt");
    r = cli({"verify", p7s.string(), "--anchors", anchors.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Indication: INDETERMINATE, SIGNED_DATA_NOT_FOUND\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Warning: The signed document was not found next to the signature (" + content.string()),
              std::string::npos)
        << r.out;

    // Two signers, one of them named with terminal escape sequences: both are listed, and what
    // the document says reaches the terminal escaped.
    auto &shared = const_cast<test::TestPki &>(pki);
    test::CertSpec rogue;
    // The name holds the raw bytes of two terminal commands: one that sets the window title, ended
    // by the bell character, and one that clears the screen.
    rogue.subject = {{"CN", V_ASN1_UTF8STRING, "Rogue \x1b]0;owned\x07\x1b[2J"}};
    rogue.extensions = {{"keyUsage", "critical,digitalSignature"}};
    // Reuses the key of "rsa2048" under a new name, which is why the signing command below pairs
    // this certificate with that key file. The intermediate authority signs it.
    const auto rogueCert = shared.issue("cli-rogue", rogue, pki.get("rsa2048").key.get(), &pki.get("inter"));
    // The document goes back to its place, since both the signing and the later lookup beside the
    // signature need it.
    std::filesystem::rename(dir / "elsewhere.txt", content);
    // Each -signer belongs with the -inkey that follows it, so the pairs must stay together.
    // -certfile adds the intermediate certificate, without which neither signer would lead to the
    // root.
    const auto both = test::runProcess({"openssl",   "cms",
                                        "-sign",     "-binary",
                                        "-in",       content.string(),
                                        "-signer",   pki.get("p256").pemFile.string(),
                                        "-inkey",    pki.get("p256").keyFile.string(),
                                        "-signer",   rogueCert.pemFile.string(),
                                        "-inkey",    pki.get("rsa2048").keyFile.string(),
                                        "-certfile", pki.get("inter").pemFile.string(),
                                        "-outform",  "DER",
                                        "-out",      p7s.string()});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    r = cli({"verify", p7s.string(), "--anchors", anchors.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Signature 1 of 2: Signer 1 — valid (TOTAL-PASSED)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Signer: C=TR,O=Tavrel Test,CN=Signer p256\n"), std::string::npos) << r.out;
    // The doubled backslashes are C++ escapes: the output holds the four visible characters \x1b
    // in place of the one control byte.
    EXPECT_NE(r.out.find("  Signer: CN=Rogue \\x1b]0;owned\\x07\\x1b[2J\n"), std::string::npos) << r.out;
    // No raw escape byte may appear anywhere in the output, not just in the signer's line.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    r = cli({"--json", "verify", p7s.string(), "--anchors", anchors.string()});
    EXPECT_EQ(nlohmann::json::parse(r.out)["signatures"].size(), 2u);

    // A format name that is not accepted counts as wrong usage and gives no verdict.
    r = cli({"verify", p7s.string(), "--format", "pkcs7"});
    EXPECT_EQ(r.exitCode, 2);
    r = cli({"verify", p7s.string(), "--anchors", (dir / "missing").string()});
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace tavrel::cli

namespace tavrel::cli {
namespace {

// A timestamp as the person sees it: when and by whom in the text, every finding in the JSON.
// Enveloping signatures as other producers write them: OpenSSL's DER, and its streamed BER
// (indefinite lengths, the content as a constructed OCTET STRING), under the endings they carry.
TEST_F(CliTest, AttachedSignaturesAreVerifiedAndTheirDocumentExtracted) {
    const auto &pki = test::TestPki::shared();
    const auto anchors = dir / "given-anchors";
    std::filesystem::create_directories(anchors);
    std::filesystem::copy_file(pki.get("root").pemFile, anchors / "root.crt");
    const auto document = dir / "contract.pdf";
    // The numbered lines bring the document to nearly 5 KB and give the tampering below a place it
    // can find again.
    std::string text = "%PDF-1.4\nnot really a PDF: the bytes an enveloping signature carries\n";
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the contract\n";
    test::writeFile(document, text);
    // Writes an enveloping signature over the document to the given path. The lambda returns
    // nothing, as ASSERT_EQ requires of the function it stands in.
    const auto sign = [&](const std::filesystem::path &out, bool streamed) {
        std::vector<std::string> args = {"openssl",
                                         "cms",
                                         "-sign",
                                         "-nodetach",
                                         "-binary",
                                         "-in",
                                         document.string(),
                                         "-signer",
                                         pki.get("p256").pemFile.string(),
                                         "-inkey",
                                         pki.get("p256").keyFile.string(),
                                         "-certfile",
                                         pki.get("inter").pemFile.string(),
                                         "-outform",
                                         "DER",
                                         "-out",
                                         out.string()};
        // Index 3 lies right behind "openssl cms -sign". With -stream openssl writes indefinite
        // lengths even though the output form is still called DER.
        if (streamed) args.insert(args.begin() + 3, "-stream");
        const auto made = test::runProcess(args);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    };
    struct Case {
        const char *name;
        bool streamed;
        // Kept apart from "streamed" so that the file's real encoding is checked and not taken for
        // granted from the option.
        bool berExpected;
    };
    // Two names with endings that signatures carry and one without, so that "signed.bin" has to be
    // recognised by its contents.
    for (const auto &c : {Case{"contract.pdf.p7m", false, false}, Case{"contract.pdf.pkcs7", true, true},
                          Case{"signed.bin", true, true}}) {
        SCOPED_TRACE(c.name);
        const auto signature = dir / c.name;
        sign(signature, c.streamed);
        const auto bytes = test::readFile(signature);
        // Byte 0 is the tag of the outer sequence and byte 1 starts its length. 0x80 there means
        // an indefinite length; a definite one for a file of some 5 KB starts with 0x82, followed
        // by two length bytes.
        ASSERT_EQ(static_cast<unsigned char>(bytes.at(1)) == 0x80, c.berExpected) << "the fixture is not what it names";
        auto r = cli({"--json", "verify", signature.string(), "--anchors", anchors.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        EXPECT_EQ(nlohmann::json::parse(r.out)["status"], "valid") << r.out;

        // The document is changed inside the signature: the signature no longer covers it.
        auto tampered = bytes;
        const auto at = tampered.find("line 100 of");
        ASSERT_NE(at, std::string::npos);
        tampered[at + 5] = '9';
        test::writeFile(dir / "tampered.p7m", tampered);
        r = cli({"--json", "verify", (dir / "tampered.p7m").string(), "--anchors", anchors.string()});
        EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
        // Changed content gives "invalid" and not "indeterminate": the mismatch is proven, and no
        // further information could mend it.
        EXPECT_EQ(nlohmann::json::parse(r.out)["status"], "invalid") << r.out;
    }

    // extract: the document under the signature's name without its ending, never over a file.
    std::filesystem::remove(document);
    auto r = cli({"extract", (dir / "contract.pdf.p7m").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readFile(document), text);
    // The same call again: the file in its way is now the one it wrote itself.
    r = cli({"extract", (dir / "contract.pdf.p7m").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, document.string() + " exists already; --force replaces it.\n");
    // The source is the streamed signature, whose content lies in segments; they must come out
    // joined, byte for byte equal to the document.
    r = cli({"extract", (dir / "contract.pdf.pkcs7").string(), "--output", (dir / "copy.pdf").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readFile(dir / "copy.pdf"), text);

    // A detached signature holds no document; with its original given it is CAdES over that
    // original, a PDF included.
    const auto p7s = dir / "contract.pdf.p7s";
    // Signs the document that "extract" restored above, so this step needs that one.
    ASSERT_EQ(test::opensslSignDetached(document, p7s).exitCode, 0);
    // --force only allows replacing a file; it cannot help when there is nothing to extract.
    r = cli({"extract", p7s.string(), "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is a detached signature: it holds no document"), std::string::npos) << r.err;
    r = cli({"--json", "verify", document.string(), "--signature", p7s.string(), "--anchors", anchors.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out)["status"], "valid") << r.out;
}

// A signature that carries no certificate is judged without a signer: the content can still be
// found changed, but nothing proves who signed.
TEST_F(CliTest, SignatureWithoutCertificatesHasAnUnknownSigner) {
    const auto &pki = test::TestPki::shared();
    const auto content = dir / "letter.txt";
    test::writeFile(content, "Dear reader.\n");
    const auto p7s = dir / "letter.txt.p7s";
    // -nocerts leaves out the signer's certificate, which openssl would otherwise embed.
    const auto made = test::runProcess({"openssl", "cms", "-sign", "-binary", "-nocerts", "-in", content.string(),
                                        "-signer", pki.get("p256").pemFile.string(), "-inkey",
                                        pki.get("p256").keyFile.string(), "-outform", "DER", "-out", p7s.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // No anchors are given, since without a certificate there is no chain to build.
    auto r = cli({"--json", "verify", p7s.string()});
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    auto result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["status"], "indeterminate") << r.out;
    EXPECT_TRUE(result["signer"].is_null()) << r.out;
    EXPECT_NE(r.out.find("The signature carries no certificate: its signer is unknown"), std::string::npos) << r.out;

    // One character differs. The signed digest can be compared without knowing the signer, so this
    // mismatch is certain and outweighs the unknown signer: "indeterminate" becomes "invalid".
    test::writeFile(content, "Dear reader!\n");
    r = cli({"--json", "verify", p7s.string()});
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["status"], "invalid") << r.out;
    EXPECT_EQ(result["errors"][0], "Content hash does not match the signed messageDigest.") << r.out;
}

TEST_F(CliTest, VerifyReportsEachTimestamp) {
    const auto &pki = test::TestPki::shared();
    const std::string content = "Timestamped terms.\n";
    test::writeFile(dir / "terms.txt", content);
    const auto p7s = dir / "terms.txt.p7s";
    // Not the support folder's own "anchors", which holds the anchors the person added.
    const auto anchors = dir / "given-anchors";
    std::filesystem::create_directories(anchors);
    std::filesystem::copy_file(pki.get("root").pemFile, anchors / "root.crt");
    // The token carries the TSA's certificate alone; its issuer is anchored.
    std::filesystem::copy_file(pki.get("inter").pemFile, anchors / "inter.crt");
    // Two rounds over the same content and files, differing only in the bytes the timestamp was
    // made for; the second overwrites the signature of the first.
    for (const bool coversSignature : {true, false}) {
        SCOPED_TRACE(coversSignature ? "a token over the signature" : "a token over other bytes");
        // timestampedSignature passes the signature's value to the callback and takes back the
        // token to attach. In the second round the callback digests other bytes, so the token
        // itself is well made and signed but belongs to something else.
        test::writeFile(p7s, core::toString(test::timestampedSignature(content, [&](core::ByteView value) {
                            const auto covered = coversSignature ? value : core::asBytes("other");
                            return test::opensslTimestamp(
                                dir / "ts", crypto::Hasher::digest(core::HashAlgorithm::sha256, covered),
                                core::HashAlgorithm::sha256, pki.get("tsa").pemFile, pki.get("tsa").keyFile);
                        })));
        auto r = cli({"--json", "verify", p7s.string(), "--anchors", anchors.string()});
        const auto json = nlohmann::json::parse(r.out);
        const auto &timestamps = json["signatures"][0]["timestamps"];
        ASSERT_EQ(timestamps.size(), 1u) << r.out;
        EXPECT_EQ(timestamps[0]["kind"], "signature");
        EXPECT_EQ(timestamps[0]["tsa"], "Tavrel Test TSA");
        EXPECT_TRUE(timestamps[0]["time"].get<std::string>().ends_with("Z")) << timestamps[0]["time"];
        EXPECT_EQ(timestamps[0]["status"], coversSignature ? "valid" : "invalid");
        EXPECT_EQ(timestamps[0]["indication"], coversSignature ? "TOTAL-PASSED" : "TOTAL-FAILED");
        // An empty json object compares as null, so a timestamp that holds must carry no
        // sub-indication. Both branches are spelled as json because the conditional operator needs
        // one common type.
        EXPECT_EQ(timestamps[0]["subIndication"], coversSignature ? nlohmann::json() : nlohmann::json("HASH_FAILURE"));
        EXPECT_EQ(timestamps[0]["errors"].size(), coversSignature ? 0u : 1u);

        // The signature holds either way: a broken timestamp is named and left out of its judgement.
        r = cli({"verify", p7s.string(), "--anchors", anchors.string()});
        EXPECT_EQ(r.exitCode, 0);
        // The line with the time may appear only for a timestamp that holds, so finding it must
        // agree with the round.
        EXPECT_EQ(r.out.find("Timestamped at ") != std::string::npos, coversSignature) << r.out;
        EXPECT_NE(r.out.find(coversSignature ? " by Tavrel Test TSA\n"
                                             : "Timestamp: invalid (TOTAL-FAILED, HASH_FAILURE) (TSA: Tavrel Test TSA) "
                                               "The timestamp does not cover this signature's value.\n"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
}  // namespace tavrel::cli
