/*
 * Checks how SettingsNotifier loads, publishes and saves the settings record, using a real file in
 * a temporary folder. The notifier calls CountingRepository, which counts each call and passes it
 * on to the file store, so a test can compare what listeners saw with how often the file was read
 * or written. A load can also be held open to make callers overlap. The closing tests cover the
 * language choice of LocaleNotifier and the field copying of AppSettings, with no file involved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings/settings_notifier.hpp"
#include "settings/shared_prefs_settings_repository.hpp"
#include "support/test_support.hpp"

namespace tavrel::settings {
namespace {

// Counts loads and saves of a real file store, and can hold a load until released.
class CountingRepository : public SettingsRepository {
public:
    explicit CountingRepository(const std::filesystem::path &file) : inner_(KeyValueFile(file, {})) {}
    AppSettings load() override {
        // Counted before the wait, because the test spins until loads leaves zero and clears
        // holdLoad only after that. Counting after the wait would leave both sides waiting for
        // each other.
        ++loads;
        while (holdLoad) std::this_thread::yield();
        return inner_.load();
    }
    void save(const AppSettings &s) override {
        ++saves;
        inner_.save(s);
    }
    std::atomic<int> loads{0}, saves{0};
    std::atomic<bool> holdLoad{false};

private:
    SharedPrefsSettingsRepository inner_;
};

class SettingsNotifierTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after dir, since its path is built from dir and members are initialised in
    // declaration order.
    CountingRepository repo{dir / "settings.json"};
};

TEST_F(SettingsNotifierTest, ConcurrentLoadsShareOneRead) {
    SettingsNotifier notifier(repo);
    repo.holdLoad = true;
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { notifier.loadIfNeeded(); });
    while (repo.loads == 0) std::this_thread::yield();
    // Gives the other callers time to arrive while the first read is held. One that arrives later
    // finds the record loaded, which must not cause a second read either.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    repo.holdLoad = false;
    for (auto &t : callers) t.join();
    notifier.loadIfNeeded();
    EXPECT_EQ(repo.loads.load(), 1);
    EXPECT_TRUE(notifier.isLoaded());
}

TEST_F(SettingsNotifierTest, FirstLoadAdoptsADiscoveredDriverAndSavesIt) {
    int discoveries = 0;
    SettingsNotifier notifier(repo, [&] {
        ++discoveries;
        return std::optional<std::string>("/usr/lib/softhsm/libsofthsm2.so");
    });
    notifier.loadIfNeeded();
    EXPECT_EQ(notifier.state().pkcs11LibraryPath, "/usr/lib/softhsm/libsofthsm2.so");
    // Adopting a discovered path also moves the provider from mock to native, and the file holds
    // native as position 1.
    EXPECT_EQ(notifier.state().providerType, core::ProviderType::native);
    EXPECT_EQ(repo.saves.load(), 1);
    const auto stored = nlohmann::json::parse(test::readFile(dir / "settings.json"));
    EXPECT_EQ(stored["settings_provider"], 1);

    // A configured path is never replaced by discovery.
    SettingsNotifier second(repo, [&] {
        ++discoveries;
        return std::optional<std::string>("/other.so");
    });
    second.loadIfNeeded();
    EXPECT_EQ(second.state().pkcs11LibraryPath, "/usr/lib/softhsm/libsofthsm2.so");
    EXPECT_EQ(discoveries, 1);
}

TEST_F(SettingsNotifierTest, NothingDiscoveredKeepsTheLoadedRecord) {
    SettingsNotifier notifier(repo, [] { return std::optional<std::string>(); });
    notifier.loadIfNeeded();
    EXPECT_EQ(notifier.state(), AppSettings{});
    EXPECT_EQ(repo.saves.load(), 0);
}

TEST_F(SettingsNotifierTest, SettersPublishBeforeSavingAndFollowTheirRules) {
    SettingsNotifier notifier(repo);
    notifier.loadIfNeeded();
    std::vector<AppSettings> seen;
    std::vector<int> savesWhenSeen;
    // Added after the load, so seen holds just the changes made by the setters. The save count is
    // taken inside the callback, which is what reveals the order of publishing and saving.
    notifier.addListener([&](const AppSettings &s) {
        seen.push_back(s);
        savesWhenSeen.push_back(repo.saves.load());
    });

    notifier.setPkcs11LibraryPath("/opt/vendor/libp11.so");  // mock -> native
    notifier.setPkcs11LibraryPath("");                       // clearing never switches back
    notifier.setTimestampCredentials("user", "pass");
    notifier.setTimestampCredentials(std::nullopt, "");  // username kept, password cleared
    notifier.setLanguageCode("en");

    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].providerType, core::ProviderType::native);
    EXPECT_EQ(seen[1].providerType, core::ProviderType::native);
    EXPECT_EQ(seen[1].pkcs11LibraryPath, "");
    EXPECT_EQ(savesWhenSeen[0], 0);  // readers saw the change before it was on disk
    EXPECT_EQ(seen[3].timestampUsername, "user");
    EXPECT_EQ(seen[3].timestampPassword, "");

    const AppSettings reloaded = SharedPrefsSettingsRepository(KeyValueFile(dir / "settings.json", {})).load();
    EXPECT_EQ(reloaded.providerType, core::ProviderType::native);
    EXPECT_EQ(reloaded.timestampUsername, "user");
    // The empty password seen in memory comes back as none, because an empty credential is not
    // kept in the file.
    EXPECT_EQ(reloaded.timestampPassword, std::nullopt);
    EXPECT_EQ(reloaded.languageCode, "en");
}

TEST(LocaleNotifier, SupportedLanguageOrTurkish) {
    AppSettings s;
    s.languageCode = "en";
    EXPECT_EQ(LocaleNotifier(s).state(), "en");
    s.languageCode = "de";
    LocaleNotifier locale(s);
    EXPECT_EQ(locale.state(), "tr");
    locale.setLanguageCode("en");
    EXPECT_EQ(locale.state(), "en");
}

TEST(AppSettings, CopyWithKeepsUnsetFieldsAndCarriesTheTwoFixedOnes) {
    AppSettings a;
    a.outputDirectory = "/out";
    a.webStoreExtensionId = "ext";
    a.timestampUsername = "u";
    // Designated initialisers must follow the declaration order of the fields, so new ones have to
    // be slotted in accordingly.
    const AppSettings b = a.copyWith({.timestampPassword = "p", .closeToTray = false});
    EXPECT_EQ(b.outputDirectory, "/out");
    EXPECT_EQ(b.webStoreExtensionId, "ext");
    EXPECT_EQ(b.timestampUsername, "u");
    EXPECT_EQ(b.timestampPassword, "p");
    EXPECT_FALSE(b.closeToTray);
    EXPECT_EQ(a.copyWith({}), a);
}

}  // namespace
}  // namespace tavrel::settings
