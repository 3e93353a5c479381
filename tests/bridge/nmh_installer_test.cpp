// Registration with the browsers of a user whose HOME is a temporary folder: the manifest each
// browser reads, the files written and removed, and our extension's id agreeing with its key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bridge/nmh_installer.hpp"
#include "support/test_support.hpp"

namespace tavrel::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The three built-in ids come from macros, so the expected values below follow the configured ids
// instead of repeating them as literals.
const std::string kOwn = TAVREL_NMH_OWN_EXTENSION_ID;
const std::string kStore = TAVREL_NMH_STORE_EXTENSION_ID;
const std::string kFirefox = TAVREL_NMH_FIREFOX_EXTENSION_ID;

// Points HOME at another folder for as long as the object lives, then puts the earlier value back.
// HOME belongs to the whole process, so the object must exist before the code that looks up
// browser folders runs. The tests declare it after their TempDir: destruction runs in reverse, so
// HOME is restored before the folder goes.
class ScopedHome {
public:
    explicit ScopedHome(const fs::path &home) {
        // The value is copied into a string because setenv may invalidate the pointer that getenv
        // returned.
        if (const char *old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
    }

private:
    std::optional<std::string> old_;
};

TEST(NmhManifest, IdentifiersAreAnOrderedSetSplitByBrowserFamily) {
    // Seven entries go in and three are added: blank ones are dropped, surrounding spaces are
    // trimmed, kOwn is already built in, and the last entry equals the first once that is trimmed.
    // The built-in ids lead; the entered ones follow in the order of their first appearance.
    const auto ids =
        NmhInstaller::collectIdentifiers({"  abcdefghijklmnopabcdefghijklmnop ", "", kOwn, "helper@example.org",
                                          "mozilla-helper", "   ", "abcdefghijklmnopabcdefghijklmnop"});
    EXPECT_EQ(ids, (std::vector<std::string>{kOwn, kStore, kFirefox, "abcdefghijklmnopabcdefghijklmnop",
                                             "helper@example.org", "mozilla-helper"}));

    // Called without a form, manifestText writes the keys of both browser families. The split goes
    // by the id itself: "mozilla-helper" has no "@" and still lands with Firefox, while the plain
    // "ids" of the command-line test below becomes a Chromium origin.
    const auto text = NmhInstaller::manifestText("/opt/tavrel/tavrel", ids);
    // Compared as text and not as parsed JSON, so the order of the keys, the two-space indent and
    // the missing final newline are fixed too. The raw string is interrupted wherever a built-in
    // id has to be inserted.
    const std::string expected = R"({
  "name": "com.orbel.tavrel",
  "description": "Tavrel native messaging host",
  "path": "/opt/tavrel/tavrel",
  "type": "stdio",
  "allowed_origins": [
    "chrome-extension://)" + kOwn +
                                 R"(/",
    "chrome-extension://)" + kStore +
                                 R"(/",
    "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
  ],
  "allowed_extensions": [
    ")" + kFirefox + R"(",
    "helper@example.org",
    "mozilla-helper"
  ]
})";
    EXPECT_EQ(text, expected);

    // A browser with a file of its own reads only its own key: Firefox refuses "allowed_origins".
    const auto chromium = ordered_json::parse(NmhInstaller::manifestText("/p", ids, NmhManifestForm::chromium));
    EXPECT_TRUE(chromium.contains("allowed_origins"));
    EXPECT_FALSE(chromium.contains("allowed_extensions"));
    const auto firefox = ordered_json::parse(NmhInstaller::manifestText("/p", ids, NmhManifestForm::firefox));
    EXPECT_FALSE(firefox.contains("allowed_origins"));
    EXPECT_EQ(firefox["allowed_extensions"].size(), 3u);

    // Without any Firefox identifier the key is left out.
    const auto onlyChromium = ordered_json::parse(NmhInstaller::manifestText("/p", {kOwn}));
    EXPECT_FALSE(onlyChromium.contains("allowed_extensions"));
}

TEST(NmhManifest, EnteredTextIsSplitAtCommasAndWhiteSpace) {
    // Commas, spaces, tabs and newlines all separate, and a run of them counts as one: "b ,, c"
    // gives "b" and "c" with no empty entry between.
    EXPECT_EQ(splitExtensionIds(" a,b ,, c\td\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(splitExtensionIds(" , ").empty());
}

// Chromium derives an unpacked extension's id from its key: the first 16 bytes of the SHA-256 of
// the DER public key, each nibble as a letter from "a" to "p".
TEST(NmhManifest, OurExtensionsIdFollowsFromTheKeyInItsManifest) {
    // Reads the extension's real manifest from the source tree, so a new key there fails this test
    // until the configured id is changed with it.
    const auto manifest =
        nlohmann::json::parse(test::readFile(fs::path(TAVREL_SOURCE_DIR) / "extension" / "manifest.json"));
    const auto key = manifest["key"].get<std::string>();
    // Base64 turns four characters into three bytes, so a buffer as long as the key has room for
    // the decoded bytes.
    std::string der(key.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(der.data()),
                        reinterpret_cast<const unsigned char *>(key.data()), static_cast<int>(key.size()));
    ASSERT_GT(length, 0);
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" is reported as 3 bytes though it holds
    // 1. Each "=" among the last two characters is therefore taken off; otherwise the digest would
    // cover extra zeros and give a different id.
    der.resize(static_cast<std::size_t>(length) - std::count(key.end() - 2, key.end(), '='));
    unsigned char digest[32];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr), 1);
    std::string id;
    // Sixteen bytes give 32 letters, the high nibble first: 0x3c becomes "d" (3) and then "m"
    // (12).
    for (int i = 0; i < 16; ++i) {
        id.push_back(static_cast<char>('a' + (digest[i] >> 4)));
        id.push_back(static_cast<char>('a' + (digest[i] & 0x0f)));
    }
    EXPECT_EQ(id, kOwn);
    EXPECT_EQ(builtInExtensionIds().front(), id);
    // The Firefox id is not derived from the key; the manifest states it outright, so it is
    // compared as it stands.
    EXPECT_EQ(manifest["browser_specific_settings"]["gecko"]["id"], kFirefox);
}

TEST(NmhInstall, EveryBrowserGetsItsOwnManifestAndUninstallRemovesThem) {
    test::TempDir dir;
    // Must come before nmhBrowsers() is called in the next statement, so that the browser folders
    // lie below the temporary folder and not in the real home of whoever runs the tests.
    const ScopedHome home(dir.path());
    const NmhInstaller installer({"/opt/tavrel/tavrel", dir.path() / "support", platform::nmhBrowsers()});

    const auto installed = installer.install({"abcdefghijklmnopabcdefghijklmnop"});
    EXPECT_TRUE(installed.success);
    EXPECT_EQ(installed.message, "Registered for: Google Chrome, Microsoft Edge, Chromium, Brave, Mozilla Firefox");
    // Besides the browsers' own files, install writes one manifest to the support folder and
    // returns its path. It is the only one here expected to hold Firefox's key next to an entered
    // Chromium id.
    EXPECT_EQ(installed.manifestPath, (dir.path() / "support" / "nmh-manifest.json").string());
    EXPECT_TRUE(ordered_json::parse(test::readFile(*installed.manifestPath)).contains("allowed_extensions"));

    // Folders relative to HOME; the flag marks the one whose manifest must carry
    // "allowed_extensions" instead of "allowed_origins".
    const std::vector<std::pair<fs::path, bool>> files{
        {".config/google-chrome/NativeMessagingHosts", false},
        {".config/chromium/NativeMessagingHosts", false},
        {".config/microsoft-edge/NativeMessagingHosts", false},
        {".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", false},
        {".mozilla/native-messaging-hosts", true},
    };
    for (const auto &[folder, firefox] : files) {
        SCOPED_TRACE(folder.string());
        const auto file = dir.path() / folder / "com.orbel.tavrel.json";
        // An assertion that stops the test, because the next step reads the file.
        ASSERT_TRUE(fs::exists(file));
        const auto manifest = ordered_json::parse(test::readFile(file));
        EXPECT_EQ(manifest["name"], "com.orbel.tavrel");
        EXPECT_EQ(manifest["path"], "/opt/tavrel/tavrel");
        if (firefox) {
            // The entered id has the Chromium form, so Firefox's list holds the built-in id alone.
            EXPECT_EQ(manifest["allowed_extensions"], ordered_json::array({kFirefox}));
        } else {
            // The own id, the store id and then the entered one, which is why it sits at index 2.
            EXPECT_EQ(manifest["allowed_origins"].size(), 3u);
            EXPECT_EQ(manifest["allowed_origins"][2], "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
        }
    }

    const auto removed = installer.uninstall();
    EXPECT_TRUE(removed.success);
    EXPECT_EQ(removed.message, "Removed from: Google Chrome, Microsoft Edge, Chromium, Brave, Mozilla Firefox");
    for (const auto &[folder, firefox] : files) EXPECT_FALSE(fs::exists(dir.path() / folder / "com.orbel.tavrel.json"));
    EXPECT_TRUE(fs::exists(*installed.manifestPath)) << "the manifest file is left in place";

    // Uninstalling is repeatable: with no browser files left it still succeeds and only the
    // message differs.
    const auto again = installer.uninstall();
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.message, "Nothing to remove.");
}

TEST(NmhInstall, FailuresAreReportedAsSentences) {
    test::TempDir dir;
    // A folder that cannot be created (its parent is a file) for some browsers: they are skipped.
    test::writeFile(dir.path() / "blocked", "");
    // The browsers are listed by hand with folders inside the temporary one, so no ScopedHome is
    // needed. "blocked" is a regular file, so "hosts" cannot be made below it, whereas "firefox"
    // merely does not exist yet and is created.
    std::vector<platform::NmhBrowser> browsers{{"Chromium", false, dir.path() / "blocked" / "hosts", {}},
                                               {"Mozilla Firefox", true, dir.path() / "firefox", {}}};
    const auto partly = NmhInstaller({"/x/tavrel", dir.path() / "support", browsers}).install({});
    // One registered browser is enough for success; the ones that failed are named in parentheses.
    EXPECT_TRUE(partly.success);
    EXPECT_EQ(partly.message, "Registered for: Mozilla Firefox (skipped: Chromium)");

    // Removes Firefox, which leaves only the browser that cannot be registered.
    browsers.pop_back();
    const auto none = NmhInstaller({"/x/tavrel", dir.path() / "support", browsers}).install({});
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "Could not register browser bridge in any browser.");
    EXPECT_FALSE(none.manifestPath);

    // This time the support folder itself lies below a regular file, so the installer's own
    // manifest cannot be written. Only the start of the message is compared, since the cause
    // follows it.
    const auto unwritable = NmhInstaller({"/x/tavrel", dir.path() / "blocked" / "support", browsers}).install({});
    EXPECT_FALSE(unwritable.success);
    EXPECT_TRUE(unwritable.message.starts_with("Install failed: ")) << unwritable.message;
    EXPECT_FALSE(unwritable.manifestPath);
}

TEST(NmhInstall, TheCommandLineRegistersTheHostProgramAndTheEnteredIds) {
    test::TempDir dir;
    // Set in the test's process so that the command-line processes started below inherit it.
    const ScopedHome home(dir.path());
    const auto support = (dir.path() / "support").string();
    const auto profile = dir.path() / "profile" / "NativeMessagingHosts";
    // The setting holds all entered ids in one text, separated by a comma and a space; one is for
    // Chromium and one for Firefox.
    test::writeFile(dir.path() / "support" / "settings.json",
                    R"({"settings_nmh_extension_ids": "abcdefghijklmnopabcdefghijklmnop, extra@example.org"})");

    const auto everywhere =
        test::runProcess({TAVREL_CLI, "--support-dir", support, "nmh", "install", "--host", TAVREL_EXE});
    EXPECT_EQ(everywhere.exitCode, 0) << everywhere.err;
    EXPECT_NE(everywhere.out.find("Registered for: Google Chrome, Microsoft Edge, Chromium, Brave, Mozilla Firefox\n"),
              std::string::npos);
    const auto firefox =
        ordered_json::parse(test::readFile(dir.path() / ".mozilla/native-messaging-hosts/com.orbel.tavrel.json"));
    EXPECT_EQ(firefox["allowed_extensions"], ordered_json::array({kFirefox, "extra@example.org"}));
    // The host's path is written in absolute form, even when the macro holds a relative one.
    EXPECT_EQ(firefox["path"], fs::absolute(TAVREL_EXE).string());

    // With --browser-dir a single folder is registered, and its path takes the place of the
    // browser's name in the message. The ids are given here as an argument, again as one
    // comma-separated text.
    const auto one = test::runProcess({TAVREL_CLI, "--support-dir", support, "--json", "nmh", "install", "--host",
                                       TAVREL_EXE, "--browser-dir", profile.string(), "ids,given@example.org"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    const auto result = ordered_json::parse(one.out);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["message"], "Registered for: " + profile.string());
    const auto chromium = ordered_json::parse(test::readFile(profile / "com.orbel.tavrel.json"));
    EXPECT_EQ(chromium["allowed_origins"].back(), "chrome-extension://ids/");

    // Two runs of the same command: the first removes the files of the first install, the second
    // finds none and still exits with 0.
    for (const char *expected : {"Removed from: ", "Nothing to remove."}) {
        const auto removed = test::runProcess({TAVREL_CLI, "--support-dir", support, "nmh", "uninstall"});
        EXPECT_EQ(removed.exitCode, 0);
        EXPECT_TRUE(removed.out.starts_with(expected)) << removed.out;
    }
    EXPECT_TRUE(fs::exists(profile / "com.orbel.tavrel.json")) << "only --browser-dir removes that one";
}

}  // namespace
}  // namespace tavrel::bridge
