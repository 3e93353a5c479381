// Updates against a real HTTPS maker server (trusted through the pinned bundle), manifests
// signed by `tavrel-cli manifest sign`, packages made with libzip, the script run for real.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "platform/update_script.hpp"
#include "support/maker_server.hpp"
#include "support/test_support.hpp"
#include "update/update_service.hpp"

// Runs an update end to end in a temporary folder: a signed manifest is put on the local server,
// `check` turns it into an `UpdateInfo`, `download` turns that into an archive in the staging
// folder, `extract` unpacks one, and `launchInstaller` hands over to a script that swaps the
// program. The steps feed one another through return values and the shared `locations`, and the
// fixture builds a new service for each call, so whatever survives between calls lives outside the
// service object. Verdicts are read from the exception messages, the files left on disk and the
// server's hit counts. The script texts and the version comparison are tested without the fixture.
extern char **environ;

namespace tavrel::update {
namespace {

// Gives 64 lowercase hex digits over the raw bytes. The mismatch message is compared with this
// lowercase form, while the download test also tries it in uppercase.
std::string sha256Hex(const std::string &bytes) {
    return crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(bytes)));
}

// One entry for `writeZip`. A name ending in a slash makes a folder and ignores the other fields;
// for a symbolic link `content` is the link's target, and `symlink` wins over `mode`.
struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
    std::uint32_t mode = 0;  // a Unix mode to record for the entry; 0: none
};

// A ZIP written by libzip with the names exactly as given.
void writeZip(const std::filesystem::path &file, const std::vector<ZipEntry> &entries) {
    // The ASSERT macros below return from this function alone, which is why it is void. After a
    // failure here the calling test is marked as failed but goes on.
    int error = 0;
    // ZIP_TRUNCATE empties an archive that is already there. The bad-entry test writes the same
    // bad.zip for each case, and without it the entries of earlier cases would stay in.
    zip_t *zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto &e : entries) {
        // The empty check comes first because `back()` on an empty string is undefined.
        if (!e.name.empty() && e.name.back() == '/') {
            ASSERT_GE(zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_RAW), 0) << e.name;
            continue;
        }
        // The last argument 0 means libzip neither copies nor frees the buffer. It reads the bytes
        // at `zip_close`, so `entries` has to stay alive and unchanged until then.
        zip_source_t *source = zip_source_buffer(zip, e.content.data(), e.content.size(), 0);
        ASSERT_NE(source, nullptr);
        // ZIP_FL_ENC_RAW stores the name's bytes uninterpreted, so odd names reach the extractor
        // as written. Once the entry is added, the archive owns `source`.
        const zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(zip);
        // For Unix entries the upper 16 bits of the external attributes hold the file mode.
        // 0120777 is the symbolic link type with full permissions.
        if (e.symlink) {
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0120777u) << 16);
        } else if (e.mode != 0) {
            // 0100000 marks a regular file: mode 0755 becomes 0100755, which is 0x81ED, and is
            // stored as 0x81ED0000. With mode 0 nothing is set, which lets a test see how
            // `extract` treats an entry without a recorded mode.
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0100000u | e.mode) << 16);
        }
    }
    // libzip writes the file here, so errors in reading the sources or writing the disk show up at
    // this call and not earlier.
    ASSERT_EQ(zip_close(zip), 0);
}

// The order of the members matters: `keys` and `locations` are initialised from `dir`, so `dir`
// has to be declared before them. Destruction runs the other way round, so the folder outlives
// both.
class UpdateServiceTest : public ::testing::Test {
protected:
    test::PinnedTestCa pinned;
    test::TempDir dir;
    test::MakerKeys keys = test::makeMakerKeys(dir.path());
    test::LocalMakerServer server;
    // Not const on purpose: tests reassign it, and `service()` reads it at the time of the call,
    // so a change has to come before the service is built.
    UpdateLocations locations{dir / "support" / "update-staging", dir / "install" / "tavrel"};

    // Creates the folder of the installed program but not the program itself. The staging folder
    // is left for the service to make.
    void SetUp() override { std::filesystem::create_directories(dir / "install"); }

    // Each call builds a service that shares no object state with the one before. The rule on
    // manifest sequence numbers therefore has to hold across separate services.
    UpdateService service(const std::string &running = "1.2.0") const {
        return UpdateService(server.host(), running, locations, {keys.hmacKey, keys.publicKeyRaw});
    }
    // Signs in a separate run of the command line tool and replaces the answer at this path.
    // Contents signed this way pass `check` without naming an expiry or a sequence, whereas the
    // test that signs in process has to give both.
    void publish(const nlohmann::json &content) {
        server.put("/updates.php", test::signWithCli(TAVREL_CLI, content, keys, dir.path()).dump());
    }
    // Serves a package and answers the check with it.
    UpdateInfo offer(const std::string &package, const std::string &digest) {
        // The digest comes from the caller and is not computed from the package, so a test can
        // offer a genuine manifest whose digest does not fit the download.
        server.put("/release.zip", package);
        // 1.3.0 must stay above the default running version 1.2.0 for the update to count as
        // available. It also gives the download its name, release-1.3.0.zip.
        publish({{"available", true},
                 {"latest", "1.3.0"},
                 {"downloadUrl", server.url("/release.zip")},
                 {"size", package.size()},
                 {"sha256", digest},
                 {"current", "1.2.0"},
                 {"platform", "linux"}});
        auto info = service().check();
        // GoogleTest evaluates the streamed message only when the check fails, so `exception()` is
        // not called on a success. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_TRUE(info.isSuccess()) << info.exception().message();
        return info.isSuccess() ? info.value() : UpdateInfo{};
    }
};

// A manifest that offers nothing usable is still a successful check with `available` false; only
// malformed content, as at the end, makes the check itself fail.
TEST_F(UpdateServiceTest, CheckAsksForThisPlatformAndNeverOffersAnOlderRelease) {
    struct Case {
        const char *what;
        nlohmann::json content;
        bool available;
    };
    // Versions compare as numbers: 1.10.0 beats 1.2.0 although it sorts lower as text, and 1.2
    // equals 1.2.0. The text "true" does not count as the boolean, and a higher version does not
    // help when `available` is false.
    const std::vector<Case> cases = {
        {"newer", {{"available", true}, {"latest", "1.10.0"}}, true},
        {"available as a string", {{"available", "true"}, {"latest", "1.10.0"}}, false},
        {"replayed older manifest", {{"available", true}, {"latest", "1.1.9"}, {"current", "1.1.0"}}, false},
        {"same version", {{"available", true}, {"latest", "1.2"}}, false},
        {"no version", {{"available", true}}, false},
        {"not available", {{"available", false}, {"latest", "2.0.0"}}, false},
    };
    for (const auto &c : cases) {
        publish(c.content);
        auto info = service("1.2.0").check();
        ASSERT_TRUE(info.isSuccess()) << c.what << ": " << info.exception().message();
        EXPECT_EQ(info.value().available, c.available) << c.what;
    }
    // Looks at the path alone; the query parameters are pinned by the next test with a server of
    // its own.
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, "/updates.php");

    // A number where text is expected fails the whole check, and the message has to name the field
    // in quotes.
    publish({{"available", true}, {"current", 5}});
    auto bad = service().check();
    ASSERT_TRUE(bad.isFailure());
    EXPECT_NE(bad.exception().message().find("\"current\""), std::string::npos);
}

TEST_F(UpdateServiceTest, TheQueryNamesLinuxStableAndTheRunningVersion) {
    // The handler captures this by reference, so it is declared before the server and outlives it.
    std::string query;
    test::LocalHttpServer probe(
        [&](const httplib::Request &req, httplib::Response &res) {
            for (const auto &[k, v] : req.params) query += k + "=" + v + ";";
            // Any error status will do: the request has already been recorded, and the probe needs
            // no signed manifest to answer with. The body must turn up in the message after the
            // status.
            res.status = 500;
            res.set_content("later", "text/plain");
        },
        test::serverPki() / "server.pem", test::serverPki() / "server.key");
    auto failed = UpdateService("127.0.0.1:" + std::to_string(probe.port()), "1.2.0", locations).check();
    ASSERT_TRUE(failed.isFailure());
    EXPECT_EQ(failed.exception().message(), "HTTP 500: later");
    // httplib keeps the parameters in a map sorted by key, hence this order whatever the order in
    // the URL. As the handler appends, a second request would show up here as a repeated list.
    EXPECT_EQ(query, "channel=stable;current=1.2.0;platform=linux;");
}

// Genuine manifests that must not count here: kept and served again after the maker replaced
// them, or meant for another platform or channel. Each is signed by the maker with both keys.
TEST_F(UpdateServiceTest, ReplayedExpiredAndForeignManifestsAreRefused) {
    // Read once, so that the expiry dates of the rows are measured from the same moment: 30 days
    // ahead, or one hour back for the expired one.
    const auto now = core::nowUtc();
    const auto later = core::formatIsoUtc(now + std::chrono::hours(24 * 30));
    // Signs in process so that the content stays exactly what the row says; a missing expiry or
    // sequence must reach the service as missing.
    const auto signedByMaker = [&](nlohmann::json content) {
        auto made = net::SignedResponse::sign(std::move(content), keys.hmacKey, test::readFile(keys.privateKey));
        EXPECT_TRUE(made.isSuccess());
        return made.isSuccess() ? made.value() : nlohmann::json::object();
    };
    const nlohmann::json offer = {{"available", true}, {"latest", "1.3.0"}};
    // `update` overwrites keys that exist and adds the rest, working on a copy, so no row changes
    // `offer` for the next.
    const auto with = [&](nlohmann::json fields) {
        auto content = offer;
        content.update(fields);
        return content;
    };
    struct Row {
        const char *what;
        nlohmann::json content;
        std::string refusal;  // the start of the sentence; empty: accepted
    };
    // The rows depend on their order. The first is accepted and leaves 100 as the sequence already
    // used, so 99 is then too old. The last row offers 100 again and is accepted: an equal number
    // is allowed, and the refused manifests with 101 and 102 in between must not have raised the
    // remembered one.
    const Row rows[] = {
        {"current", with({{"expires", later}, {"sequence", 100}, {"platform", "linux"}, {"channel", "stable"}}), ""},
        {"expired", with({{"expires", core::formatIsoUtc(now - std::chrono::hours(1))}, {"sequence", 101}}),
         "The update manifest expired on "},
        {"without an expiry", with({{"sequence", 101}}), "The update manifest says nowhere until when it holds"},
        {"without a sequence", with({{"expires", later}}), "The update manifest has no \"sequence\" number"},
        {"older than the one used before", with({{"expires", later}, {"sequence", 99}}),
         "The update manifest is older (sequence 99) than one already used here (sequence 100)"},
        {"for another platform", with({{"expires", later}, {"sequence", 102}, {"platform", "windows"}}),
         "The update manifest is meant for another platform than this one (linux)"},
        {"for another channel", with({{"expires", later}, {"sequence", 102}, {"channel", "beta"}}),
         "The update manifest is meant for another channel than this one (stable)"},
        {"the same one again", with({{"expires", later}, {"sequence", 100}}), ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        server.put("/updates.php", signedByMaker(row.content).dump());
        const auto checked = service().check();
        // Refusals are compared by their beginning, since the expiry message goes on with a date
        // that differs from run to run.
        if (row.refusal.empty()) {
            EXPECT_TRUE(checked.isSuccess()) << checked.exception().message();
        } else {
            ASSERT_TRUE(checked.isFailure());
            EXPECT_TRUE(checked.exception().message().starts_with(row.refusal)) << checked.exception().message();
        }
    }
}

TEST_F(UpdateServiceTest, TheHmacAloneIsNeverEnough) {
    // Version 9.0.0 is far above the running one, so a refusal below comes from the signature and
    // not from the version rule.
    auto content = nlohmann::json{{"available", true}, {"latest", "9.0.0"}};
    const auto signedByMaker = test::signWithCli(TAVREL_CLI, content, keys, dir.path());
    auto hmacOnly = content;
    // The HMAC is computed over the content before the field that carries it is added.
    hmacOnly["signature"] = net::SignedResponse::hmacOf(content, keys.hmacKey);
    // Order matters here. The false Ed25519 value goes in and the old HMAC comes out before the
    // new HMAC is computed, so that it covers the false value and is itself correct. Only the
    // Ed25519 check can then refuse the manifest. 128 hex digits are the 64 bytes of an Ed25519
    // signature, so the length is right.
    auto wrongEd = signedByMaker;
    wrongEd["signatureEd25519"] = std::string(128, '0');
    wrongEd.erase("signature");
    wrongEd["signature"] = net::SignedResponse::hmacOf(wrongEd, keys.hmacKey);

    for (const auto &m : {hmacOnly, wrongEd}) {
        server.put("/updates.php", m.dump());
        auto refused = service().check();
        ASSERT_TRUE(refused.isFailure());
        EXPECT_EQ(refused.exception().message(), "Signature mismatch on update manifest");
        // Nor do checks without a public key take it: the HMAC key ships with every copy.
        EXPECT_FALSE(
            UpdateService(server.host(), "1.2.0", locations, {keys.hmacKey, std::nullopt}).check().isSuccess());
    }
}

TEST_F(UpdateServiceTest, DownloadStreamsChecksTheDigestAndReportsProgress) {
    // 300 KiB, or 307200 bytes, is large enough to arrive in several pieces, which the count of
    // progress calls relies on.
    std::string package(300 * 1024, 'p');
    auto info = offer(package, sha256Hex(package));
    std::uint64_t lastReceived = 0, lastTotal = 0;
    int calls = 0;
    auto file = service().download(info, [&](std::uint64_t r, std::uint64_t t) {
        ++calls;
        lastReceived = r;
        lastTotal = t;
    });
    ASSERT_TRUE(file.isSuccess()) << file.exception().message();
    EXPECT_EQ(file.value(), locations.stagingFolder / "release-1.3.0.zip");
    EXPECT_EQ(test::readFile(file.value()), package);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(lastReceived, package.size());
    EXPECT_EQ(lastTotal, package.size());

    // Without a length from the server the total is the manifest's size; an uppercase digest matches.
    std::string upper = sha256Hex(package);
    // The cast to unsigned char is needed because `toupper` is undefined for negative values.
    for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    info.sha256 = upper;
    // Deliberately not the real 307200 bytes, so that the total in the progress report shows which
    // source it came from.
    info.size = 12345;
    server.put("/release.zip", test::LocalMakerServer::Answer{200, package, false, {}});
    file = service().download(info, [&](std::uint64_t, std::uint64_t t) { lastTotal = t; });
    ASSERT_TRUE(file.isSuccess()) << file.exception().message();
    EXPECT_EQ(lastTotal, 12345u);
}

TEST_F(UpdateServiceTest, APackageThatCannotBeTrustedIsNeitherKeptNorUnpacked) {
    const std::string package = "the real package";
    // The manifest is genuine and passes `check`; the wrong digest can only come to light once the
    // package has been received.
    auto info = offer(package, sha256Hex("another package"));
    auto mismatch = service().download(info, {});
    ASSERT_TRUE(mismatch.isFailure());
    EXPECT_EQ(mismatch.exception().message(),
              "SHA-256 mismatch (expected " + sha256Hex("another package") + ", got " + sha256Hex(package) + ")");
    EXPECT_FALSE(std::filesystem::exists(locations.stagingFolder / "release-1.3.0.zip"));
    EXPECT_FALSE(std::filesystem::exists(locations.stagingFolder / "unpacked"));

    struct Case {
        const char *what;
        UpdateInfo info;
        std::string message;
    };
    // Each copy spoils one field of the same offer. The digest in it still belongs to another
    // package, so the expected messages also show that these cases end before the digest is
    // compared.
    auto noDigest = info;
    noDigest.sha256.reset();
    auto noUrl = info;
    noUrl.downloadUrl = "";
    // The version becomes part of the file name in the staging folder, so one with path separators
    // has to be refused before a path is built from it.
    auto badVersion = info;
    badVersion.latest = "../../evil";
    auto missing = info;
    missing.downloadUrl = server.url("/nothing.zip");
    for (const auto &c : {Case{"no digest", noDigest, "Update has no SHA-256 digest"},
                          Case{"no URL", noUrl, "Update has no download URL"},
                          Case{"version with a path", badVersion, "cannot be part of a file name"},
                          Case{"404", missing, "Download failed: HTTP 404"}}) {
        auto failed = service().download(c.info, {});
        ASSERT_TRUE(failed.isFailure()) << c.what;
        EXPECT_NE(failed.exception().message().find(c.message), std::string::npos)
            << c.what << ": " << failed.exception().message();
    }
    // This is where two steps up from the staging folder would lead.
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.zip"));
}

// An installation the user cannot write (here /proc, which not even root can write) belongs to
// the system's package manager: the update is reported, but not downloaded.
TEST_F(UpdateServiceTest, AnInstallationThatCannotBeWrittenIsLeftToThePackageManager) {
    const std::string package = "package";
    // Called for what it puts on the server; the returned info is not needed, because the check is
    // repeated after the executable has moved.
    offer(package, sha256Hex(package));
    locations.executable = "/proc/tavrel";
    auto info = service().check();
    ASSERT_TRUE(info.isSuccess()) << info.exception().message();
    EXPECT_TRUE(info.value().available);
    auto refused = service().download(info.value(), {});
    ASSERT_TRUE(refused.isFailure());
    EXPECT_EQ(refused.exception().message(), "Tavrel was installed by the system's package manager; update it there.");
    // The hit count shows that the refusal comes before any request for the package, not after a
    // download.
    EXPECT_EQ(server.hits("/release.zip"), 0);
#ifndef _WIN32
    // Owned by a package manager, whoever runs this (the tests may run as root, who can write there):
    // under /usr, or a file the package manager's records list.
    for (const std::filesystem::path owned : {"/usr/bin/tavrel", "/etc/debian_version"}) {
        // The second path is recognised through dpkg's records, so it makes sense only where they
        // exist. The first is recognised by lying under /usr and is tried on every system.
        if (owned.filename() == "debian_version" && !std::filesystem::exists("/var/lib/dpkg/status")) continue;
        SCOPED_TRACE(owned.string());
        locations.executable = owned;
        refused = service().download(info.value(), {});
        ASSERT_TRUE(refused.isFailure());
        // The name between this beginning and the ending depends on the system; it is pinned below
        // only where dpkg's records are found.
        EXPECT_TRUE(refused.exception().message().starts_with("Tavrel was installed by "))
            << refused.exception().message();
        EXPECT_TRUE(refused.exception().message().ends_with("; update it there.")) << refused.exception().message();
        if (std::filesystem::exists("/var/lib/dpkg/status")) {
            EXPECT_EQ(refused.exception().message(), "Tavrel was installed by apt (dpkg); update it there.");
        }
    }
    EXPECT_EQ(server.hits("/release.zip"), 0);
    // The person's own copy is theirs to update.
    EXPECT_EQ(platform::packageManagerOwning(dir / "install" / "tavrel"), std::nullopt);
#endif
}

TEST_F(UpdateServiceTest, ExtractKeepsTheNestedLayout) {
    const auto zip = dir / "nested.zip";
    // No entry exists for lib/a/b, so `extract` has to create parent folders that the archive does
    // not mention. "empty" has neither content nor a recorded mode.
    writeZip(zip, {{"tavrel", "binary", false, 0755},
                   {"assets/", ""},
                   {"assets/certs/root.der", "der", false, 0600},
                   {"lib/a/b/c.so", "so", false, 04777},
                   {"empty", ""}});
    auto folder = service().extract(zip);
    ASSERT_TRUE(folder.isSuccess()) << folder.exception().message();
    EXPECT_EQ(folder.value(), locations.stagingFolder / "unpacked");
    EXPECT_EQ(test::readFile(folder.value() / "tavrel"), "binary");
    EXPECT_EQ(test::readFile(folder.value() / "assets" / "certs" / "root.der"), "der");
    EXPECT_EQ(test::readFile(folder.value() / "lib" / "a" / "b" / "c.so"), "so");
    EXPECT_EQ(test::readFile(folder.value() / "empty"), "");
#ifndef _WIN32
    // Programs keep their execute bits; nothing gets more than 0755 (no set-user-id, no world write).
    namespace fs = std::filesystem;
    // The mask keeps the set-user-id, set-group-id and sticky bits, so an exact comparison also
    // proves that they are gone.
    const auto mode = [&](const char *name) {
        return fs::status(folder.value() / name).permissions() & fs::perms::all;
    };
    const auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const auto program = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // `readable` is 0644 and `program` is 0755. The archive decides just between the two, by its
    // execute bits: 0755 stays 0755, 0600 becomes 0644, 04777 becomes 0755, and no mode gives
    // 0644.
    EXPECT_EQ(mode("tavrel"), program);
    EXPECT_EQ(mode("assets/certs/root.der"), readable);
    EXPECT_EQ(mode("lib/a/b/c.so"), program);
    EXPECT_EQ(mode("empty"), readable);
    EXPECT_EQ(fs::status(folder.value() / "lib/a/b/c.so").permissions() & fs::perms::set_uid, fs::perms::none);
#endif
}

TEST_F(UpdateServiceTest, EntriesThatLeaveTheUnpackedFolderFailTheWholeExtraction) {
    struct Case {
        ZipEntry entry;
        std::string says;
    };
    // "a/../../evil" starts harmlessly but comes out one level above the folder. The backslash and
    // drive forms are refused on Linux too, where they would be ordinary characters in a name. The
    // link has a harmless name and is refused for its type.
    for (const auto &c : {Case{{"../evil", "x"}, "leaves the unpacked folder"},
                          Case{{"a/../../evil", "x"}, "leaves the unpacked folder"}, Case{{"/abs", "x"}, "absolute"},
                          Case{{"\\abs", "x"}, "absolute"}, Case{{"C:\\x", "x"}, "drive"},
                          Case{{"link", "../../evil", true}, "symbolic link"}}) {
        const auto zip = dir / "bad.zip";
        // The good entry comes first, so an extraction that wrote entries as it met them would
        // leave first.txt behind.
        writeZip(zip, {{"first.txt", "written only if all is well"}, c.entry});
        auto failed = service().extract(zip);
        ASSERT_TRUE(failed.isFailure()) << c.entry.name;
        EXPECT_NE(failed.exception().message().find(c.says), std::string::npos) << failed.exception().message();
        EXPECT_FALSE(std::filesystem::exists(locations.stagingFolder / "unpacked" / "first.txt"));
        // The first two cases would land here, one level above the unpacked folder.
        EXPECT_FALSE(std::filesystem::exists(locations.stagingFolder / "evil"));
        EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
        EXPECT_FALSE(std::filesystem::exists("/abs"));
    }
}

// The Windows script, line for line as the installer template has it.
TEST(UpdateScriptTest, TheCmdScriptFollowsTheTemplateWithQuotedPaths) {
    // The values combine spaces, letters outside ASCII and double quotes, so that the quoting of
    // paths is seen in the expected text.
    platform::UpdateScriptValues v;
    v.log = R"(C:\Users\Ayşe Yılmaz\AppData\Roaming\com.tavrel\tavrel\update-staging\apply-update.log)";
    v.executable = R"(C:\Program Files\Tavrel "beta"\tavrel.exe)";
    v.unpacked = R"(C:\Users\Ayşe Yılmaz\AppData\Roaming\com.tavrel\tavrel\update-staging\unpacked)";
    v.installFolder = R"(C:\Program Files\Tavrel "beta")";
    v.staging = R"(C:\Users\Ayşe Yılmaz\AppData\Roaming\com.tavrel\tavrel\update-staging)";
    // On Linux a backslash is no separator, so the file name is taken by hand here.
    const std::string exe = R"(C:\Program Files\Tavrel "beta"\tavrel.exe)";
    // The log path carries its own quotes inside the quoted assignment, so %LOG% is already quoted
    // where it is used. The order is the point of the script: wait for the program to end, copy,
    // restart, then remove the staging folder that holds the files copied from.
    const std::string expected =
        "@echo off\n"
        "setlocal\n"
        "set \"LOG=\"C:\\Users\\Ayşe "
        "Yılmaz\\AppData\\Roaming\\com.tavrel\\tavrel\\update-staging\\apply-update.log\"\"\n"
        "echo [%date% %time%] update start >> %LOG%\n"
        ":wait\n"
        "tasklist /fi \"imagename eq " +
        exe + "\" 2>nul | find /i \"" + exe +
        "\" >nul\n"
        "if not errorlevel 1 (\n"
        "  timeout /t 1 /nobreak >nul\n"
        "  goto wait\n"
        ")\n"
        "echo [%date% %time%] copying files >> %LOG%\n"
        "xcopy /e /i /y /q \"C:\\Users\\Ayşe "
        "Yılmaz\\AppData\\Roaming\\com.tavrel\\tavrel\\update-staging\\unpacked\"\\* "
        "\"C:\\Program Files\\Tavrel \\\"beta\\\"\" >> %LOG% 2>&1\n"
        "echo [%date% %time%] restart >> %LOG%\n"
        "start \"\" \"C:\\Program Files\\Tavrel \\\"beta\\\"\\tavrel.exe\"\n"
        "echo [%date% %time%] cleanup >> %LOG%\n"
        "rmdir /s /q \"C:\\Users\\Ayşe Yılmaz\\AppData\\Roaming\\com.tavrel\\tavrel\\update-staging\" >nul 2>&1\n"
        "endlocal\n"
        "exit /b 0\n";
    const std::string script = platform::windowsUpdateScript(v);
    EXPECT_EQ(script, expected);
    // 18 lines, the last one ended too. The next check pins plain line feeds in the returned text.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 18);
    EXPECT_EQ(script.find('\r'), std::string::npos);

    // A folder named like a variable stays a name: the batch file would expand %PATH% even quoted.
    v.installFolder = R"(C:\Tavrel %PATH% 100%)";
    // A percent sign is doubled wherever it stands, also the single one after 100.
    const auto escaped = platform::windowsUpdateScript(v);
    EXPECT_NE(escaped.find(R"("C:\Tavrel %%PATH%% 100%%")"), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find("Tavrel %PATH%"), std::string::npos) << escaped;
}

// Starts the program without arguments, with this process's environment, and returns at once; the
// result is -1 if it could not be started. The caller has to end the child and reap it, since the
// programs used here loop for ever.
pid_t start(const std::filesystem::path &program) {
    pid_t pid = 0;
    const std::string path = program.string();
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// An update for real: the archive unpacked, then the shell script waits while the installed
// program runs, replaces it, starts the new one and removes the staging folder. Paths hold spaces
// and quotes.
TEST_F(UpdateServiceTest, TheShellScriptReplacesAndRestartsTheProgramOnceItHasExited) {
    // The apostrophe, the double quotes and the spaces each need care in a shell script, so one
    // folder name tests them together.
    const auto install = dir / "Tavrel's \"install\" dir";
    std::filesystem::create_directories(install);
    locations = {dir / "staging area" / "update-staging", install / "tavrel"};
    const auto started = dir / "started.log";
    // Each start appends a line such as "v1 4321", version and process id, and then loops. The id
    // is how the test later finds the process that the script started. The log lies outside the
    // install and staging folders, so neither the copying nor the cleanup touches it.
    const auto program = [&](const std::string &version) {
        return "#!/bin/sh\necho \"" + version + " $$\" >> '" + started.string() + "'\nwhile :; do sleep 0.2; done\n";
    };
    test::writeFile(locations.executable, program("v1"));
    std::filesystem::permissions(locations.executable, std::filesystem::perms::owner_all);
    // Has to run before the installer is launched, or the script would have nothing to wait for.
    const pid_t v1 = start(locations.executable);
    ASSERT_GT(v1, 0);

    // The new program comes out of a release archive: its execute bit is the archive's.
    const auto zip = dir / "release.zip";
    writeZip(zip, {{"tavrel", program("v2"), false, 0755}, {"assets/new.txt", "new", false, 0644}});
    auto unpacked = service().extract(zip);
    ASSERT_TRUE(unpacked.isSuccess()) << unpacked.exception().message();

    // Returns while the script is still waiting: the old program is ended further down, by this
    // test.
    auto script = service().launchInstaller(unpacked.value());
    ASSERT_TRUE(script.isSuccess()) << script.exception().message();
    EXPECT_EQ(script.value().filename(), "apply-update.sh");

    // Once the script has started, one turn of its wait (it looks every second) must pass with the
    // old program still in place.
    const auto scriptLog = locations.stagingFolder / "apply-update.log";
    // Gives the script up to 5 seconds, 100 looks of 50 ms each.
    for (int i = 0; i < 100 && test::readFile(scriptLog).find("update start") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(test::readFile(scriptLog).find("update start"), std::string::npos) << "the update script did not start";
    // Longer than the script's one second between looks, so at least one look falls into this
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_NE(test::readFile(locations.executable).find("v1"), std::string::npos) << "replaced while running";

    kill(v1, SIGTERM);
    // The old program is a child of this process. Until it is reaped it remains in the process
    // table as a zombie and could still look as if it were running.
    waitpid(v1, nullptr, 0);
    std::string log;
    for (int i = 0; i < 100 && log.find("v2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        log = test::readFile(started);
    }
    ASSERT_NE(log.find("v2 "), std::string::npos) << log;
    // In "v2 4321" the three characters "v2 " are skipped, and `stol` stops at the end of the
    // line.
    const pid_t v2 = static_cast<pid_t>(std::stol(log.substr(log.find("v2 ") + 3)));
    // The new program was started by the script and is no child of this test, so it is ended but
    // not waited for. Left alone it would loop on after the tests.
    kill(v2, SIGTERM);
    EXPECT_NE(test::readFile(locations.executable).find("v2"), std::string::npos);
    EXPECT_EQ(test::readFile(install / "assets" / "new.txt"), "new");
    // The script cleans up after the restart, so seeing the new program does not yet mean that the
    // folder is gone. This allows 5 more seconds.
    for (int i = 0; i < 50 && std::filesystem::exists(locations.stagingFolder); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(std::filesystem::exists(locations.stagingFolder));
}

// Parts compare as numbers (10 is above 9), and missing parts count as zero, so an empty version
// equals 0.0.0. The row with the suffix only pins that a release candidate lies below the next
// patch release, not how it compares with 2.0.0 itself.
TEST(VersionTest, VersionsCompareByNumbers) {
    EXPECT_GT(compareVersions("1.10.0", "1.9.9"), 0);
    EXPECT_EQ(compareVersions("1.2", "1.2.0"), 0);
    EXPECT_LT(compareVersions("0.9", "1"), 0);
    EXPECT_LT(compareVersions("2.0.0-rc1", "2.0.1"), 0);
    EXPECT_EQ(compareVersions("", "0.0.0"), 0);
}

}  // namespace
}  // namespace tavrel::update
