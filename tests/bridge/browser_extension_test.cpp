// Detection of browsers and of our extension on made-up profile trees, and opening the store page
// through a program found on PATH or the system's handler (both stand-ins record their arguments).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "bridge/browser_extension_installer.hpp"
#include "bridge/nmh_installer.hpp"
#include "support/test_support.hpp"

namespace tavrel::bridge {
namespace {

namespace fs = std::filesystem;

// Lays the manifest out as <root>/<profile>/Extensions/<folder>/<version>/manifest.json. The
// version folder and the "version" inside the manifest are separate inputs, so a test can leave
// one out and see which of them the scan reports.
void chromiumExtension(const fs::path &root, const std::string &profile, const std::string &folder,
                       const std::string &version, const std::string &manifest) {
    test::writeFile(root / profile / "Extensions" / folder / version / "manifest.json", manifest);
}

// The tree grows step by step over one root, and each scan sees what the earlier steps left
// behind. The order matters: the empty results have to be checked before Profile 2 receives the
// matching manifest.
TEST(BrowserExtensionDetector, ChromiumProfilesAreScannedUpToProfile3) {
    test::TempDir dir;
    const auto root = dir.path();
    // Profile 4 holds the extension but is beyond the scan; an unrelated and a malformed manifest
    // come first.
    chromiumExtension(root, "Profile 4", "aaaa", "1.0_0", R"({"name":"Tavrel Signature Bridge","version":"4.0"})");
    EXPECT_FALSE(BrowserExtensionDetector::scanChromium(root));
    chromiumExtension(root, "Default", "bbbb", "2.1_0", R"({"name":"Some Other Extension","version":"2.1"})");
    chromiumExtension(root, "Default", "cccc", "3.0_0", R"({"name":"Tavrel", "version":)");
    // The manifest under "cccc" breaks off after "version":, so it must count as no match even
    // though our name can be read in its text, and it must not make the scan throw.
    EXPECT_FALSE(BrowserExtensionDetector::scanChromium(root));

    // Found in Profile 2 without a "version": the version folder's name stands in.
    chromiumExtension(root, "Profile 2", "dddd", "5.2.1_0", R"({"name":"TAVREL bridge"})");
    const auto found = BrowserExtensionDetector::scanChromium(root);
    ASSERT_TRUE(found);
    // The folder name is reported as it stands, with its _0 suffix. The hit also shows that the
    // name is matched without regard to case and that the two misses in Default do not end the
    // scan.
    EXPECT_EQ(found->version, "5.2.1_0");
}

TEST(BrowserExtensionDetector, FirefoxProfilesAreFoundThroughProfilesIni) {
    test::TempDir dir;
    const auto root = dir.path();
    // An unfinished JSON text: this profile has to be passed over without stopping the search in
    // its neighbours.
    test::writeFile(root / "broken.default" / "extensions.json", "{\"addons\": [");
    test::writeFile(root / "abcd.default-release" / "extensions.json",
                    R"({"addons":[{"name":"Other","version":"1"},
                                  {"name":"x","defaultLocale":{"name":"Tavrel Signature Bridge"},"version":"1.0.0"}]})");
    // Without profiles.ini every folder of the root is a profile.
    ASSERT_TRUE(BrowserExtensionDetector::scanFirefox(root));
    // The match comes from defaultLocale.name, since the add-on's own "name" is just "x". The
    // version belongs to the second entry of the list, not to "Other".
    EXPECT_EQ(BrowserExtensionDetector::scanFirefox(root)->version, "1.0.0");

    // With profiles.ini only the profiles it names (and a "Profiles" folder) are read.
    test::writeFile(root / "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=broken.default\n");
    // The add-on is still on disk in abcd.default-release, but the file names broken.default
    // alone, so nothing is found.
    EXPECT_FALSE(BrowserExtensionDetector::scanFirefox(root));
    // Profile1 stands before Profile0 and has no IsRelative line. Its extensions.json is the
    // broken one, so the search has to go on to the second section.
    test::writeFile(root / "profiles.ini",
                    "[Profile1]\nPath=broken.default\n\n[Profile0]\nName=default-release\nIsRelative=1\n"
                    "Path=abcd.default-release\nDefault=1\n");
    EXPECT_TRUE(BrowserExtensionDetector::scanFirefox(root));
    // The add-on's own "name" is used when it has no defaultLocale name.
    test::writeFile(root / "Profiles" / "win.default" / "extensions.json",
                    R"({"addons":[{"name":"tavrel helper","version":"0.9"}]})");
    fs::remove(root / "profiles.ini");
    test::writeFile(root / "profiles.ini", "[General]\nStartWithLastProfile=1\n");
    ASSERT_TRUE(BrowserExtensionDetector::scanFirefox(root));
    // This ini file has no profile section, which leaves the "Profiles" folder. The answer 0.9
    // tells win.default apart from abcd.default-release, which would have given 1.0.0.
    EXPECT_EQ(BrowserExtensionDetector::scanFirefox(root)->version, "0.9");
}

TEST(BrowserExtensionDetector, OneEntryPerLocationWithItsFlags) {
    test::TempDir dir;
    const auto chrome = dir.path() / "chrome";
    chromiumExtension(chrome, "Default", "eeee", "1.0.0_0", R"({"name":"Tavrel Signature Bridge","version":"1.0.0"})");
    // An empty folder is enough for the browser to count as installed; "nope" below is not
    // created, so Firefox counts as absent.
    fs::create_directories(dir.path() / "brave");
    // The ids expected below derive from these display names, in lower case with a hyphen for the
    // space: "Google Chrome" gives "google-chrome".
    const BrowserExtensionDetector detector({{"Google Chrome", core::BrowserFamily::chromium, chrome},
                                             {"Brave", core::BrowserFamily::chromium, dir.path() / "brave"},
                                             {"Mozilla Firefox", core::BrowserFamily::firefox, dir.path() / "nope"}});
    const auto found = detector.detect();
    // A location without a browser still yields an entry, and the entries keep the order of the
    // locations, which the indexes below rely on.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, "google-chrome");
    EXPECT_TRUE(found[0].browserInstalled);
    EXPECT_TRUE(found[0].extensionInstalled);
    EXPECT_EQ(found[0].version, "1.0.0");
    EXPECT_EQ(found[0].manageUrl, "chrome://extensions");
    EXPECT_EQ(found[1].id, "brave");
    EXPECT_TRUE(found[1].browserInstalled);
    EXPECT_FALSE(found[1].extensionInstalled);
    EXPECT_EQ(found[1].manageUrl, "brave://extensions");
    EXPECT_EQ(found[2].id, "mozilla-firefox");
    EXPECT_FALSE(found[2].browserInstalled);
    EXPECT_FALSE(found[2].extensionInstalled);
    EXPECT_EQ(found[2].manageUrl, "about:addons");
}

// Stand-ins for a browser and xdg-open on a PATH of their own: each appends its name and
// arguments to a file.
class BrowserOpening : public ::testing::Test {
protected:
    // PATH is narrowed to the temporary folder, so a browser or handler installed on the machine
    // cannot be picked up. The old value is copied into a string, because the pointer from getenv
    // may stop being valid once setenv has run.
    void SetUp() override {
        if (const char *path = std::getenv("PATH")) oldPath_ = path;
        ::setenv("PATH", dir_.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so without this step later tests would run
    // with a PATH that leads to the temporary folder.
    void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

    // Writes a shell script that records its call and ends with exitCode. The script appends, so
    // two launches would leave two lines and fail the exact comparisons with opened(). It names
    // /bin/sh by its full path and therefore runs despite the narrowed PATH.
    void standIn(const std::string &name, int exitCode = 0) const {
        const auto file = dir_.path() / name;
        test::writeFile(file, "#!/bin/sh\necho \"" + name + " $*\" >> '" + record().string() + "'\nexit " +
                                  std::to_string(exitCode) + "\n");
        ::chmod(file.c_str(), 0755);
    }
    fs::path record() const { return dir_.path() / "opened.txt"; }
    // Polls for the record for up to 100 * 50 ms = 5 s and returns "" when none appears. A record
    // left from an earlier step would be returned at once, which is why the test removes the file
    // between steps.
    std::string opened() const {
        // The browser is started without waiting for it.
        for (int i = 0; i < 100 && !fs::exists(record()); ++i) ::usleep(50'000);
        return fs::exists(record()) ? test::readFile(record()) : "";
    }

    test::TempDir dir_;
    std::string oldPath_;
};

TEST_F(BrowserOpening, TheStorePageOpensInTheBrowserOrThroughTheSystemHandler) {
    BrowserExtensionInfo chrome{"google-chrome",
                                "Google Chrome",
                                core::BrowserFamily::chromium,
                                true,
                                false,
                                {},
                                "https://chromewebstore.google.com/detail/x",
                                "chrome://extensions"};
    // No browser program and no handler: nothing opens it.
    EXPECT_EQ(BrowserExtensionInstaller::install(chrome, "").message, "Could not open the store URL.");

    standIn("xdg-open");
    // The blanks around the id are trimmed, and the id takes the place of the "x" at the end of
    // the store URL given above.
    EXPECT_EQ(BrowserExtensionInstaller::install(chrome, " ourstoreid ").message, "Opened the extension store.");
    EXPECT_EQ(opened(), "xdg-open https://chromewebstore.google.com/detail/ourstoreid\n");
    fs::remove(record());

    // xdg-open is still on the PATH, so the record below proves that the browser's own program
    // goes first. The empty id makes the installer use the built-in one.
    standIn("google-chrome-stable");
    EXPECT_EQ(BrowserExtensionInstaller::install(chrome, "").message, "Opened the extension store.");
    EXPECT_EQ(opened(),
              "google-chrome-stable https://chromewebstore.google.com/detail/" + builtInWebStoreExtensionId() + "\n");
    fs::remove(record());

    chrome.extensionInstalled = true;
    EXPECT_EQ(BrowserExtensionInstaller::install(chrome, "").message, "Already installed");
    ::usleep(200'000);
    // The 200 ms pause gives a program started in the background time to leave its record; without
    // it this check could pass too early.
    EXPECT_FALSE(fs::exists(record()));

    BrowserExtensionInfo firefox{"mozilla-firefox",
                                 "Mozilla Firefox",
                                 core::BrowserFamily::firefox,
                                 true,
                                 false,
                                 {},
                                 "https://addons.mozilla.org/firefox/search/?q=Tavrel",
                                 "about:addons"};
    // The handler now runs and exits with 3, and its exit status decides the message. The script
    // writes its record before exiting, so the file has to be removed again.
    standIn("xdg-open", 3);
    EXPECT_EQ(BrowserExtensionInstaller::install(firefox, "").message, "Could not open Firefox add-ons.");
    fs::remove(record());
    // The failing xdg-open remains in place, so success here can come from the firefox program
    // alone.
    standIn("firefox");
    EXPECT_EQ(BrowserExtensionInstaller::install(firefox, "").message, "Opened Firefox add-ons page.");
    EXPECT_EQ(opened(), "firefox https://addons.mozilla.org/firefox/search/?q=Tavrel\n");
}

}  // namespace
}  // namespace tavrel::bridge
