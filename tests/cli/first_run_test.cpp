// tavrel-cli as a new user meets it: quiet token commands, messages in words, outputs that are
// never overwritten unasked, anchors the person adds, an activity log of what was done, and
// drivers that are modules. Real processes against the SoftHSM2 demo token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

#include "cli/person_messages.hpp"
#include "openssl_signed.hpp"
#include "support/demo_token.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::cli {
namespace {

namespace fs = std::filesystem;

// Plain substring search, case-sensitive. An empty part is found at position 0 of any text, so a
// table row whose expected text is "" puts no condition on the output; the accepted values in the
// settings test count on that.
bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Runs the real command-line program, one process per call. Googletest builds a new fixture for
// each test, so settings, added anchors and the activity log live in that test's own folder: they
// carry over from one command to the next within a test, and never into another test. The demo
// token is shared by the whole suite, so a test that changes its state, such as its count of wrong
// PINs, has to put it back.
class FirstRunTest : public ::testing::Test {
protected:
    // Googletest calls this once, before the first test of the suite. Without a demo token nothing
    // is prepared here, and the tests that need one skip themselves; the others still run.
    static void SetUpTestSuite() {
        if (test::demoTokenAvailable()) (void)test::demoToken();
    }

    // Puts the program and --support-dir in front of the caller's arguments, so args starts with
    // the global options (--json, --verbose, --lang) and then the command. With the default input
    // the process gets nothing on standard input. Both outputs pass through consoleText before a
    // test compares them, which matters for the exact comparisons of whole messages.
    test::ProcessResult cli(std::vector<std::string> args, const std::string &input = {},
                            const std::vector<std::string> &env = {}) {
        args.insert(args.begin(), {TAVREL_CLI, "--support-dir", dir.path().string()});
        auto r = test::runProcess(args, input, env);
        r.out = test::consoleText(r.out);
        r.err = test::consoleText(r.err);
        return r;
    }
    // Signs with the demo token's first signing certificate; the PIN comes on standard input.
    test::ProcessResult sign(std::vector<std::string> args, const std::string &pin = "1234\n") {
        // Together with cli() this gives: program, --support-dir, folder, sign, --module, path,
        // --pin-stdin, then the caller's arguments. Anything passed here therefore lands behind
        // the command, so a call that needs a global option such as --json has to go through cli()
        // and spell out the module and --pin-stdin itself.
        args.insert(args.begin(), {"sign", "--module", test::demoToken().module, "--pin-stdin"});
        return cli(args, pin);
    }
    fs::path demoCa() const { return test::demoToken().pki() / "ca.pem"; }

    // Holds the test's input and output files and is the support folder of the program as well.
    // Its path is part of many expected messages.
    test::TempDir dir;
};

TEST_F(FirstRunTest, DiagnosticLinesOnlyWithVerboseAndTheSwitchOn) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    const std::string module = test::demoToken().module;
    struct Case {
        std::vector<std::string> args;
        bool lines;
    };
    // The four rows cross --json with --verbose: only --verbose changes whether the lines appear.
    // No setting has been touched yet, so the rows also show that the showDiagnostics switch is on
    // by default.
    const std::vector<Case> cases = {
        {{"tokens", "--module", module}, false},
        {{"--json", "tokens", "--module", module}, false},
        {{"--verbose", "tokens", "--module", module}, true},
        {{"--verbose", "--json", "tokens", "--module", module}, true},
    };
    for (const auto &c : cases) {
        const auto r = cli(c.args);
        ASSERT_EQ(r.exitCode, 0) << testing::PrintToString(c.args) << r.err;
        // Comparing two booleans checks both directions, so lines that appear without --verbose
        // fail the test just as missing ones do. They belong on standard error; the next check
        // keeps them off standard output.
        EXPECT_EQ(contains(r.err, "[PKCS11]"), c.lines) << testing::PrintToString(c.args) << r.err;
        EXPECT_FALSE(contains(r.out, "[PKCS11]")) << r.out;
        EXPECT_TRUE(contains(r.out, "Tavrel Demo")) << r.out;
    }
    // Machine-readable output stays machine-readable with the lines on.
    const auto verboseJson = cli({"--verbose", "--json", "tokens", "--module", module}).out;
    // accept() reports bad JSON as false, where parse() would throw and hide the text that failed.
    EXPECT_TRUE(nlohmann::json::accept(verboseJson)) << verboseJson;

    // The setting is stored in the support folder, so the next process sees it although it is a
    // new one. This has to come after the loop, whose --verbose rows need the switch on.
    ASSERT_EQ(cli({"settings", "set", "showDiagnostics", "false"}).exitCode, 0);
    const auto off = cli({"--verbose", "tokens", "--module", module});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_FALSE(contains(off.err, "[PKCS11]")) << off.err;
}

TEST_F(FirstRunTest, VersionAndCommandListForMistypedCommands) {
    auto r = cli({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // A build without the maker's key says that it trusts only its own throw-away key.
    EXPECT_TRUE(r.out == std::string("tavrel-cli ") + TAVREL_VERSION + "\n" ||
                r.out == std::string("tavrel-cli ") + TAVREL_VERSION + " (development build: test maker key)\n")
        << r.out;

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The last row passes no command at all; cli() still adds --support-dir, so it is a call with
    // options only.
    const std::vector<Case> cases = {
        {{"sing", "file.pdf"}, "unknown command \"sing\""},
        {{"--json", "verfy"}, "unknown command \"verfy\""},
        {{}, "a command is required"},
    };
    for (const auto &c : cases) {
        r = cli(c.args);
        // Exit code 2 stands for a command line that cannot be carried out as written. Work that
        // was understood but failed or was refused ends with 1, as the signing and verifying tests
        // expect.
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(c.args);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        for (const char *command : {"sign", "verify", "tokens", "drivers", "trust", "settings", "logs"}) {
            // The line break, two spaces and trailing space match a row of the command list. A
            // command name that merely occurs inside a sentence of the message does not satisfy
            // this.
            EXPECT_TRUE(contains(r.err, std::string("\n  ") + command + " ")) << command << " missing in:\n" << r.err;
        }
        EXPECT_FALSE(contains(r.err, "subcommand")) << r.err;
    }
}

// Calls forPerson() directly, without a process or a token, so it runs on every machine.
TEST(PersonMessages, ReturnValuesGetAPlainExplanation) {
    struct Case {
        std::string message;
        std::string shown;
    };
    // The explanation depends on the function as well as on the code: 0x7 from C_Login is about
    // the PIN, and the same 0x7 from C_Sign is about the request. The C_SignInit row shows that a
    // code is still recognised when other text stands before the function's name. In each case the
    // original message is kept and the explanation is added behind it.
    const std::vector<Case> cases = {
        {"C_Login failed: 0x7", "C_Login failed: 0x7 — the token refused the PIN's format."},
        {"C_Sign (get length) failed: 0x7",
         "C_Sign (get length) failed: 0x7 — the token's module refused the request."},
        {"C_OpenSession failed: 0xe1",
         "C_OpenSession failed: 0xe1 — the module does not recognise the token in this slot (it may not be "
         "initialised)."},
        {"Signing failed: C_SignInit failed: 0xa4",
         "Signing failed: C_SignInit failed: 0xa4 — the PIN is locked after too many wrong tries; unblock it with "
         "the token maker's tool."},
        {"C_GetSlotList failed: 0x32", "C_GetSlotList failed: 0x32 — the token was removed while it was in use."},
        // Values nobody meets in practice, and messages without a code, stay as they are.
        {"C_Login failed: 0x1b0", "C_Login failed: 0x1b0"},
        {"Verification failed: No /ByteRange found in PDF.", "Verification failed: No /ByteRange found in PDF."},
        {"C_Login failed: 0x", "C_Login failed: 0x"},
    };
    for (const auto &c : cases) EXPECT_EQ(forPerson(c.message), c.shown);
}

// Needs no demo token, since the module path given to the commands leads nowhere.
TEST_F(FirstRunTest, WrongInputIsRefusedBeforeTheToken) {
    const auto pdf = dir / "scan.pdf";
    test::writeFile(pdf, test::readFile(fs::path(TAVREL_SOURCE_DIR) / "tests/data/pdf/classic-pdftex.pdf"));
    const std::string whole = test::readFile(pdf);
    // The first half keeps the PDF header but loses the end of the file, so the expected message
    // is "not a complete PDF" and not "not a PDF".
    test::writeFile(dir / "truncated.pdf", whole.substr(0, whole.size() / 2));
    test::writeFile(dir / "notes.txt", "Meeting notes, not a PDF.\n");
    test::writeFile(dir / "empty.pdf", "");
    fs::create_directories(dir / "folder.pdf");
    // A module that does not exist: a command that reached the token would fail on it instead.
    const std::string noModule = (dir / "no-module.so").string();
    struct Case {
        std::string file;
        std::string format;
        std::string says;
    };
    // The formats are mixed on purpose of coverage: an empty file is refused for cades and a
    // folder for xades, so these checks are not tied to PDF signing.
    const std::vector<Case> cases = {
        {"notes.txt", "pades", "is not a PDF document"},
        {"truncated.pdf", "pades", "is not a complete PDF document"},
        {"empty.pdf", "cades", "is empty"},
        {"folder.pdf", "xades", "is a folder"},
        {"missing.pdf", "pades", "File not found"},
    };
    for (const auto &c : cases) {
        const auto r =
            cli({"sign", (dir / c.file).string(), "--format", c.format, "--module", noModule, "--pin-stdin"}, "1234\n");
        EXPECT_EQ(r.exitCode, 1) << c.file;
        EXPECT_TRUE(contains(r.err, c.says)) << c.file << ": " << r.err;
        // The module's file name would show up in an error about loading it. Its absence, together
        // with the expected text, shows that the input was judged first.
        EXPECT_FALSE(contains(r.err, "no-module")) << c.file << ": " << r.err;
    }
}

// The person's language: the languageCode setting (Turkish by default), or --lang for one command.
TEST_F(FirstRunTest, AWrongPinIsToldInThePersonsLanguage) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    const auto pdf = dir / "offer.pdf";
    test::writeFile(pdf, test::readFile(fs::path(TAVREL_SOURCE_DIR) / "tests/data/pdf/classic-pdftex.pdf"));
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    // The row without options comes first and shows the default; the other two name the language
    // for one command. None of them stores a setting, so the rows do not influence each other.
    for (const auto &c :
         std::vector<Case>{{{}, "PIN yanlış"}, {{"--lang", "en"}, "Incorrect PIN"}, {{"--lang", "tr"}, "PIN yanlış"}}) {
        std::vector<std::string> args = c.options;
        // The options were placed first because --lang is given before the command. --force is
        // needed from the second round on: the successful signing at the end of each round leaves
        // an output file, and without --force the next attempt would be refused for that file
        // before the PIN is looked at.
        for (const std::string &a : std::vector<std::string>{"sign", pdf.string(), "--format", "pades", "--module",
                                                             test::demoToken().module, "--pin-stdin", "--force"}) {
            args.push_back(a);
        }
        const auto r = cli(args, "9999\n");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << testing::PrintToString(c.options) << r.err;
        // The right PIN resets the token's count of wrong tries.
        EXPECT_EQ(cli({"sign", pdf.string(), "--format", "pades", "--module", test::demoToken().module, "--pin-stdin",
                       "--force"},
                      "1234\n")
                      .exitCode,
                  0);
    }
    // An unknown language is a usage error, not a silent fall back to the default.
    const auto unknown = cli({"--lang", "de", "tokens"});
    EXPECT_EQ(unknown.exitCode, 2);
}

TEST_F(FirstRunTest, UninitialisedSlotIsNamedAndAnEmptyPinNeverReachesTheToken) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    const std::string module = test::demoToken().module;
    const auto listed = cli({"--json", "tokens", "--module", module});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Receives the id of a slot without an initialised token. If there are several, the last one
    // listed is used; any of them will do for the checks below.
    std::string blank;
    for (const auto &token : nlohmann::json::parse(listed.out)) {
        if (!token.at("tokenInitialized").get<bool>()) blank = token.at("id").get<std::string>();
    }
    // SoftHSM2 always offers one free slot beside its initialised tokens.
    ASSERT_FALSE(blank.empty()) << listed.out;

    // The plain listing puts the id, two spaces and the state on one line, so the match ties the
    // state to this very slot.
    EXPECT_TRUE(contains(cli({"tokens", "--module", module}).out, blank + "  not initialised")) << blank;
    const auto certs = cli({"certs", "--token", blank, "--module", module});
    EXPECT_EQ(certs.exitCode, 1);
    EXPECT_TRUE(contains(certs.err, "Token " + blank + " is not initialised")) << certs.err;

    test::writeFile(dir / "a.txt", "text");
    // The PIN sent here is the demo token's right one, so the refusal can only come from the
    // choice of the slot.
    const auto onBlank = sign({(dir / "a.txt").string(), "--format", "cades", "--token", blank});
    EXPECT_EQ(onBlank.exitCode, 1);
    EXPECT_TRUE(contains(onBlank.err, "is not initialised")) << onBlank.err;

    // Without --token the initialised demo token is chosen, and an empty PIN stops there.
    const auto empty = sign({(dir / "a.txt").string(), "--format", "cades"}, "\n");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(contains(empty.err, "The PIN is empty")) << empty.err;
    // A refused signing must leave no file under the default output name, which is the input's
    // name with .p7s added.
    EXPECT_FALSE(fs::exists(dir / "a.txt.p7s"));
}

TEST_F(FirstRunTest, OutputPathsAndNoOverwriteWithoutForce) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    test::writeFile(dir / "a.txt", "first document\n");
    test::writeFile(dir / "b.txt", "second document\n");
    const auto out = dir / "signed" / "a.p7s";
    // The folder of --output has to exist beforehand: the case with no-such-folder further down is
    // refused for lack of it. --output-dir differs, as the batch folder is not made by the test.
    fs::create_directories(out.parent_path());

    auto r = sign({(dir / "a.txt").string(), "--format", "cades", "--output", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first line of standard output is exactly the path of the file written, with no words
    // around it, so a script can take it from there.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), out.string());
    EXPECT_FALSE(fs::exists(dir / "a.txt.p7s"));  // nothing beside the input
    const std::string first = test::readFile(out);

    // Refused before the PIN is read: no PIN is given at all.
    r = sign({(dir / "a.txt").string(), "--format", "cades", "--output", out.string()}, "");
    EXPECT_EQ(r.exitCode, 1);
    // The whole of standard error is compared, so a second complaint, for example about the absent
    // PIN, would fail the test too.
    EXPECT_EQ(r.err, out.string() + " already exists; give --force to replace it.\n");
    EXPECT_EQ(test::readFile(out), first);

    // Signed again within the same second, the signature could be the same bytes: the file it
    // replaces is made recognisable instead.
    test::writeFile(out, "an earlier signature");
    r = sign({(dir / "a.txt").string(), "--format", "cades", "--output", out.string(), "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two bytes are compared because they hold the SEQUENCE tag and the first byte of its length.
    // The rest may differ between two signatures over the same content.
    EXPECT_EQ(test::readFile(out).substr(0, 2), first.substr(0, 2));  // a DER SEQUENCE again
    EXPECT_NE(test::readFile(out), "an earlier signature");

    // The default name beside the input is protected the same way.
    test::writeFile(dir / "b.txt.p7s", "someone's earlier signature");
    r = sign({(dir / "b.txt").string(), "--format", "cades"}, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "b.txt.p7s already exists")) << r.err;
    EXPECT_EQ(test::readFile(dir / "b.txt.p7s"), "someone's earlier signature");

    // Two inputs cannot share one output file. The file named here already exists and --force is
    // missing, which alone would end with 1; the expected 2 shows that the command line is judged
    // before the disk.
    r = sign({(dir / "a.txt").string(), (dir / "b.txt").string(), "--format", "cades", "--output", out.string()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    const auto nowhere = dir / "no-such-folder" / "a.p7s";
    // Again no PIN is supplied, so the missing folder has to be noticed before one is asked for.
    r = sign({(dir / "a.txt").string(), "--format", "cades", "--output", nowhere.string()}, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot write " + nowhere.string() + ": its folder does not exist.\n");

    // Several files into one folder, under the names they get beside the input; nothing else left.
    const auto folder = dir / "batch";
    r = sign(
        {(dir / "a.txt").string(), (dir / "b.txt").string(), "--format", "xades", "--output-dir", folder.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<fs::path> written;
    for (const auto &entry : fs::directory_iterator(folder)) written.push_back(entry.path());
    // Exactly two entries: a temporary file left behind in the folder would make this fail. It has
    // to be an ASSERT, since the loop below would pass without checking anything if the folder
    // were empty.
    ASSERT_EQ(written.size(), 2u);
    for (const auto &file : written) {
        EXPECT_EQ(file.extension(), ".xml");
        EXPECT_TRUE(contains(r.out, file.string())) << r.out;
    }

    // A file that fails among several: the others are signed, each file has its line, and the
    // command ends with 1.
    const auto pdfs = dir / "pdfs";
    fs::create_directories(pdfs);
    const auto good = fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf";
    fs::copy_file(good, pdfs / "first.pdf");
    // It has the header, startxref and the end marker that a quick look for completeness would
    // accept, but the offset 9999 lies far beyond the 57 bytes of the file. It stands between two
    // good files, so the run has to go on after a failure.
    test::writeFile(pdfs / "broken.pdf", "%PDF-1.7\nnothing a reader could use\nstartxref\n9999\n%%EOF\n");
    fs::copy_file(good, pdfs / "last.pdf");
    const auto mixed = dir / "mixed";
    // Called through cli() because --json has to stand before the command.
    auto json = cli({"--json", "sign", "--module", test::demoToken().module, "--pin-stdin",
                     (pdfs / "first.pdf").string(), (pdfs / "broken.pdf").string(), (pdfs / "last.pdf").string(),
                     "--format", "pades", "--output-dir", mixed.string()},
                    "1234\n");
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const auto lines = nlohmann::json::parse(json.out);
    // One result per input, in the order given on the command line; the indexes below rely on that
    // order, with the broken file at 1.
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_EQ(lines[0]["success"], true);
    EXPECT_EQ(lines[1]["success"], false);
    EXPECT_EQ(lines[1]["file"], (pdfs / "broken.pdf").string());
    EXPECT_FALSE(lines[1]["error"].get<std::string>().empty());
    EXPECT_EQ(lines[2]["success"], true);
    // Two files for three inputs: the failed one leaves nothing behind, not even a partial output.
    EXPECT_EQ(std::distance(fs::directory_iterator(mixed), fs::directory_iterator{}), 2);
    for (const auto &line : {lines[0], lines[2]}) {
        // pdfsig is a separate program, so the signatures are not judged by the code that made
        // them. The text looked for concerns the signature itself and not the trust in its
        // certificate.
        const auto check = test::runProcess({"pdfsig", line["outputPath"].get<std::string>()});
        EXPECT_TRUE(contains(check.out, "Signature is Valid")) << check.out;
    }
}

// Signs with OpenSSL and the shared test certificates in place of the token, so it runs without
// SoftHSM2.
TEST_F(FirstRunTest, AnchorsInPemAndTheOnesThePersonAdds) {
    const auto &pki = test::TestPki::shared();
    const auto content = dir / "contract.txt";
    test::writeFile(content, "Signed terms.\n");
    // The verify calls below name only the .p7s. The signed content lies beside it under the same
    // name without that suffix, so renaming either file would break the pairing.
    const auto p7s = dir / "contract.txt.p7s";
    const auto made = test::opensslSignDetached(content, p7s);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string rootPem = test::readFile(pki.get("root").pemFile);
    // PEM blocks can simply be joined one after the other. The intermediate comes first, so a
    // reader that stopped after one certificate would miss the root.
    const std::string bundle = test::readFile(pki.get("inter").pemFile) + rootPem;

    // --anchors: a .pem file, and a bundle of two certificates in one PEM file.
    for (const auto &[name, text] :
         std::vector<std::pair<std::string, std::string>>{{"root.pem", rootPem}, {"bundle.pem", bundle}}) {
        // Each variant gets a folder of its own, so the bundle is not helped by the root.pem of
        // the round before.
        const auto anchors = dir / ("anchors-" + name);
        test::writeFile(anchors / name, text);
        const auto r = cli({"--json", "verify", p7s.string(), "--anchors", anchors.string()});
        EXPECT_EQ(r.exitCode, 0) << name << r.out << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["status"], "valid") << name;
    }

    // Nothing trusted yet: not valid.
    EXPECT_EQ(cli({"verify", p7s.string()}).exitCode, 1);

    test::writeFile(dir / "ca-bundle.pem", bundle);
    auto r = cli({"--json", "trust", "add", (dir / "ca-bundle.pem").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The result lists the anchors that were newly added: 2 from the bundle the first time, and 0
    // when the same bundle is added again, which leaves the stored list as it was.
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 2u);
    r = cli({"--json", "trust", "add", (dir / "ca-bundle.pem").string()});
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 0u) << "added twice";
    r = cli({"--json", "trust", "list"});
    const auto listed = nlohmann::json::parse(r.out);
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> names;
    for (const auto &a : listed) names.insert(a["name"].get<std::string>());
    // A set ignores the order of the list. Since the list was just found to have two entries,
    // equality also rules out one name appearing twice.
    EXPECT_EQ(names, (std::set<std::string>{"tavrel-test-root", "tavrel-test-intermediate"})) << r.out;

    r = cli({"verify", p7s.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "one you added with `trust add`")) << r.out;
    r = cli({"--json", "verify", p7s.string()});
    EXPECT_EQ(nlohmann::json::parse(r.out)["chain"]["trustAnchorAddedByYou"], true) << r.out;

    for (const auto &name : names) {
        r = cli({"trust", "remove", name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    // With both anchors removed the same file is no longer valid, so verify looks at the stored
    // anchors anew on each run.
    EXPECT_EQ(cli({"verify", p7s.string()}).exitCode, 1);
    r = cli({"trust", "remove", "tavrel-test-root"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "No anchor named tavrel-test-root")) << r.err;
    // The file is the plain-text contract, which holds no certificate.
    EXPECT_EQ(cli({"trust", "add", content.string()}).exitCode, 1);
}

TEST_F(FirstRunTest, DemoSignatureVerifiesOnceItsCaIsTrustedAndTheLogTellsTheStory) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    // Distinctive content that is searched for in the log later. It must not contain 1234 or 0000,
    // or a leak of the content could be mistaken for a leak of a PIN.
    const std::string secret = "Quarterly figures: 7 391 004 TRY";
    test::writeFile(dir / "figures.txt", secret + "\n");
    auto r = sign({(dir / "figures.txt").string(), "--format", "cades"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto p7s = dir / "figures.txt.p7s";

    r = cli({"verify", p7s.string()});
    // An intact signature from an unknown CA is indeterminate, which still ends with 1; only a
    // valid one gives 0.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Status: indeterminate")) << r.out;

    ASSERT_EQ(cli({"trust", "add", demoCa().string()}).exitCode, 0);
    r = cli({"verify", p7s.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Status: valid")) << r.out;

    // --force lets the command get past the output of the first signing. Without it the refusal
    // would be about the file, and the wrong PIN would never be tried.
    r = sign({(dir / "figures.txt").string(), "--format", "cades", "--force"}, "0000\n");
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(cli({"settings", "set", "languageCode", "en"}).exitCode, 0);

    r = cli({"--json", "logs", "show"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto entries = nlohmann::json::parse(r.out);
    // The counts below depend on every command run so far: two signings, two verifications and one
    // settings change. Adding such a command to this test means changing them.
    std::multiset<std::string> sources;
    for (const auto &e : entries) {
        sources.insert(e["source"].get<std::string>());
        // details is not a string in every entry, and get<std::string>() throws on other types, so
        // those entries count as having no details.
        std::string text =
            e["message"].get<std::string>() + " " + (e["details"].is_string() ? e["details"].get<std::string>() : "");
        // Paths name the test's folder, whose random name could hold any digits.
        for (auto at = text.find(dir.path().string()); at != std::string::npos; at = text.find(dir.path().string())) {
            text.erase(at, dir.path().string().size());
        }
        // Both PINs used, the right and the refused one, and the start of the signed content must
        // be absent from every entry.
        EXPECT_FALSE(contains(text, "1234")) << text;
        EXPECT_FALSE(contains(text, "0000")) << text;
        EXPECT_FALSE(contains(text, "Quarterly")) << text;
    }
    EXPECT_EQ(sources.count("signing"), 2u) << r.out;  // one made, one refused
    EXPECT_EQ(sources.count("verify"), 2u) << r.out;
    EXPECT_EQ(sources.count("settings"), 1u) << r.out;
    EXPECT_GE(sources.count("tokens"), 2u) << r.out;  // a login for the signing, a refused one
    const auto exported = cli({"logs", "export", (dir / "log.txt").string()});
    // The number exported equals the number shown before, so showing the log must not add an entry
    // to it.
    EXPECT_TRUE(contains(exported.out, "Exported " + std::to_string(entries.size()) + " entries")) << exported.out;
}

TEST_F(FirstRunTest, MessagesNameNoProgramTypes) {
    const auto pdf = test::readFile(fs::path(TAVREL_SOURCE_DIR) / "tests/data/pdf/classic-pdftex.pdf");
    test::writeFile(dir / "empty.p7s", "");
    test::writeFile(dir / "empty.txt", "");
    // The length 26 is needed because the fourth byte is zero: without it the string would end
    // after three bytes. The start announces a SEQUENCE of 256 bytes (0x01 0x00) while only 22
    // follow, so it looks like DER at first and then breaks off.
    test::writeFile(dir / "garbage.p7s", std::string("\x30\x82\x01\x00 this is no CMS at all", 26));
    test::writeFile(dir / "garbage.txt", "content");
    test::writeFile(dir / "text.pdf", "Just text with a .pdf name.\n");
    test::writeFile(dir / "truncated.pdf", pdf.substr(0, pdf.size() / 3));
    test::writeFile(dir / "unsigned.pdf", pdf);
    test::writeFile(dir / "text.xml", "not xml at all");
    test::writeFile(dir / "unsigned.xml", "<?xml version=\"1.0\"?><a/>");
    fs::create_directories(dir / "folder.pdf");
    // Each command has to fail with something on standard error. The files cover different stages:
    // missing, empty, wrong type, cut short, and well-formed but unsigned.
    const std::vector<std::vector<std::string>> commands = {
        {"verify", (dir / "empty.p7s").string()},
        {"verify", (dir / "garbage.p7s").string()},
        {"verify", (dir / "text.pdf").string()},
        {"verify", (dir / "truncated.pdf").string()},
        {"verify", (dir / "unsigned.pdf").string()},
        {"verify", (dir / "text.xml").string()},
        {"verify", (dir / "unsigned.xml").string()},
        {"verify", (dir / "folder.pdf").string()},
        {"verify", (dir / "nosuch.p7s").string()},
        {"cms", "show", (dir / "garbage.p7s").string()},
        {"cms", "show", (dir / "text.pdf").string()},
        {"cert", "show", (dir / "text.pdf").string()},
        {"sign", (dir / "text.pdf").string(), "--format", "pades", "--pin-stdin"},
    };
    for (const auto &args : commands) {
        // Only the last command reads the PIN; for the others the input goes unused.
        const auto r = cli(args, "1234\n");
        EXPECT_NE(r.exitCode, 0) << testing::PrintToString(args);
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(args);
        // Both outputs are searched, since the name of an exception type is unwelcome in either.
        EXPECT_FALSE(contains(r.err + r.out, "Exception")) << testing::PrintToString(args) << "\n" << r.err << r.out;
    }
}

TEST_F(FirstRunTest, VisibleSignatureShowsTheSignerOnThePage) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    const auto input = dir / "contract.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf", input);
    const auto out = dir / "signed.pdf";
    // The reason contains Turkish letters outside ASCII, which have to survive the command line,
    // the drawing on the page and the reading back by pdftotext.
    const auto r = sign({input.string(), "--format", "pades", "--reason", "Onaylıyorum: çğıİöşü ÇĞÖŞÜ", "--visible",
                         "1,150,30,220,80", "--output", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto check = test::runProcess({"pdfsig", out.string()});
    EXPECT_TRUE(contains(check.out, "Signature is Valid")) << check.out;
    const auto text = test::runProcess({"pdftotext", out.string(), "-"});
    // No argument contains this name, so it has to come from the signer's certificate.
    EXPECT_TRUE(contains(text.out, "Demo Signer")) << text.out;
    EXPECT_TRUE(contains(text.out, "çğıİöşü ÇĞÖŞÜ")) << text.out;

    // Values that cannot be a place on a page are usage errors, found before any token is
    // opened; a place the page does not have is found when the file is read, and nothing is written.
    const std::string noModule = (dir / "no-module.so").string();
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::string says;
    };
    // The values are PAGE,X,Y,W,H: "1,150,30,220,80" is a box 220 wide and 80 high at 150,30 on
    // page 1. Usage errors give 2. The seal.png row names a picture that was never made, yet the
    // complaint is about --visible, so the rule comes before the file lookup. The last row is a
    // correct command line whose picture is missing, hence 1.
    const std::vector<Case> cases = {
        {{"--visible", "1,150,30,220"}, 2, "--visible takes PAGE,X,Y,W,H"},
        {{"--visible", "1,150,thirty,220,80"}, 2, "is not a place for the signature"},
        {{"--visible", "0,150,30,220,80"}, 2, "must be a whole number from 1 on"},
        {{"--visible", "1.5,150,30,220,80"}, 2, "must be a whole number from 1 on"},
        {{"--visible", "1,150,30,0,80"}, 2, "width and height must be greater than zero"},
        {{"--visible", "1,-5,30,220,80"}, 2, "cannot be negative"},
        {{"--image", (dir / "seal.png").string()}, 2, "--image needs --visible"},
        {{"--visible", "1,150,30,220,80", "--format", "cades"}, 2, "it needs --format pades"},
        {{"--visible", "1,150,30,220,80", "--image", (dir / "nowhere.png").string()}, 1, "Picture not found"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"sign", input.string(), "--module", noModule, "--pin-stdin"};
        // One row brings its own --format. Adding pades there as well would give the option twice
        // and test something else.
        if (std::find(c.options.begin(), c.options.end(), "--format") == c.options.end()) {
            args.insert(args.end(), {"--format", "pades"});
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto refused = cli(args, "1234\n");
        EXPECT_EQ(refused.exitCode, c.exitCode) << testing::PrintToString(c.options) << refused.err;
        EXPECT_TRUE(contains(refused.err, c.says)) << testing::PrintToString(c.options) << refused.err;
    }
    // The box accepted above, moved from x 150 to x 300: its right edge goes from 370 to 520 and
    // leaves the page, while height and y stay as they were. This goes through sign() with the
    // real module, as the refusal needs the page size from the file.
    const auto offPage = sign(
        {input.string(), "--format", "pades", "--visible", "1,300,30,220,80", "--output", (dir / "off.pdf").string()});
    EXPECT_EQ(offPage.exitCode, 1);
    EXPECT_TRUE(contains(offPage.err, "does not fit on page 1")) << offPage.err;
    EXPECT_FALSE(fs::exists(dir / "off.pdf"));
}

TEST_F(FirstRunTest, VerifyNamesTheFileThatIsMissing) {
    test::writeFile(dir / "present.txt", "here\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // In the last row both files are missing, and the content file is the one named. The messages
    // are compared in full, so nothing else may be printed to standard error.
    const std::vector<Case> cases = {
        {{"verify", (dir / "nosuch.p7s").string()}, "File not found: " + (dir / "nosuch.p7s").string() + "\n"},
        {{"verify", (dir / "present.txt").string(), "--signature", (dir / "gone.p7s").string()},
         "Signature file not found: " + (dir / "gone.p7s").string() + "\n"},
        {{"verify", (dir / "absent.txt").string(), "--signature", (dir / "gone.p7s").string()},
         "File not found: " + (dir / "absent.txt").string() + "\n"},
    };
    for (const auto &c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(FirstRunTest, SettingsAreCheckedAgainstWhatEachFieldAllows) {
    struct Case {
        std::string field;
        std::string value;
        int exitCode;
        std::string says;
    };
    // The rows share one support folder, so accepted values stay stored for the rows after them.
    // For bridgeAllowedOrigins, an empty item between two commas is refused while an entirely
    // empty value is accepted, and a space after a comma is allowed. A path, a capital letter in
    // the host, port 0 and a scheme other than http or https are each refused.
    const std::vector<Case> cases = {
        {"languageCode", "xx", 2, "(one of: tr, en)"},
        {"languageCode", "en", 0, ""},
        {"timestampServerUrl", "ftp://tsa.example", 2, "http:// or https:// URL"},
        {"timestampServerUrl", "http://127.0.0.1:8080/tsa", 0, ""},
        {"pkcs11LibraryPath", "relative/module.so", 2, "full path of an existing PKCS#11 module"},
        {"nmhExtensionIds", "abc, def", 2, "extension identifiers separated by commas"},
        {"nmhExtensionIds", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,signer@tavrel.example", 0, ""},
        {"webStoreExtensionId", "zzz", 2, "32 letters a to p"},
        {"timestampPassword", "line\nbreak", 2, "\"********\" (text without control characters)"},
        {"bridgeAllowedOrigins", "null", 2, "web origins separated by commas"},
        {"bridgeAllowedOrigins", "https://shop.example/path", 2, "web origins separated by commas"},
        {"bridgeAllowedOrigins", "https://shop.example,,http://a.example", 2, "web origins separated by commas"},
        {"bridgeAllowedOrigins", "ftp://shop.example", 2, "web origins separated by commas"},
        {"bridgeAllowedOrigins", "https://Shop.example", 2, "web origins separated by commas"},
        {"bridgeAllowedOrigins", "http://127.0.0.1:0", 2, "web origins separated by commas"},
        {"bridgeAllowedOrigins", "https://shop.example, http://127.0.0.1:8080,http://[::1]:3000", 0, ""},
        {"bridgeAllowedOrigins", "", 0, ""},
    };
    for (const auto &c : cases) {
        const auto r = cli({"settings", "set", c.field, c.value});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.field << "=" << c.value << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    // The value from the second row is still there after all the later ones, refused or accepted,
    // and get prints it bare with a line break.
    EXPECT_EQ(cli({"settings", "get", "languageCode"}).out, "en\n");
}

// A shared object that exports no C_GetFunctionList (what an OpenSSL engine is) is no module,
// and a module reached through a link is listed once.
TEST_F(FirstRunTest, DriversAreModulesListedOnce) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    // A second folder, handed to the program as APPDATA, so that the driver search finds the files
    // prepared here.
    test::TempDir appData;
    const auto shipped = appData.path() / "com.tavrel" / "tavrel" / "drivers" / "linux";
    fs::create_directories(shipped);
    // The copy gets a file name like a real module's, so it can only be told apart by what it
    // exports. The link below does the reverse: an extra name for a module that is real.
    fs::copy_file(NO_EXPORTS_LIBRARY, shipped / "libakisp11.so");
    fs::create_symlink(test::demoToken().module, shipped / "opensc-pkcs11.so");
    const auto r = cli({"--json", "drivers"}, {}, {"APPDATA=" + appData.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto drivers = nlohmann::json::parse(r.out);
    std::multiset<std::string> canonical;
    for (const auto &d : drivers) {
        // Entries marked as not compatible are passed over, so the library without exports may be
        // listed as such; it just must not count as a usable module.
        if (!d["compatible"].get<bool>()) continue;
        // canonical() resolves links, so the demo module and the link to it become the same path
        // here. A multiset keeps both if both were listed, which a set would hide.
        canonical.insert(fs::canonical(d["path"].get<std::string>()).string());
        EXPECT_NE(d["path"], (shipped / "libakisp11.so").string()) << r.out;
    }
    for (const auto &path : canonical) EXPECT_EQ(canonical.count(path), 1u) << path << " twice in " << r.out;
    // Exactly one, so this fails when the module is missing as well as when it is listed twice.
    // The loop above cannot notice a missing one.
    EXPECT_EQ(canonical.count(fs::canonical(test::demoToken().module).string()), 1u) << r.out;
    // The OpenSSL PKCS#11 engine, where this machine has it: a name like a module's, but no module.
    for (const char *engine :
         {"/usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so", "/usr/lib/x86_64-linux-gnu/engines-3/libpkcs11.so"}) {
        // canonical() throws for a path that does not exist, so the check is needed on machines
        // without the engine.
        if (fs::exists(engine)) {
            EXPECT_EQ(canonical.count(fs::canonical(engine).string()), 0u) << r.out;
        }
    }
}

}  // namespace
}  // namespace tavrel::cli
