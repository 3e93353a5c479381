/*
 * Checks how a settings record travels to its JSON file and back. The fixture puts the repository
 * on a KeyValueFile in a temporary folder; tests save a record and inspect the raw JSON, or write
 * JSON by hand and see what load makes of it. Values set from text go through setSettingsField,
 * which has to refuse bad input without touching the record. The last test leaves the fixture
 * aside and runs two writing processes against a reading thread, to show that the file is replaced
 * as a whole.
 */
#include <gtest/gtest.h>

#include <thread>

#include "settings/credential_cipher.hpp"
#include "settings/key_value_file.hpp"
#include "settings/settings_fields.hpp"
#include "settings/shared_prefs_settings_repository.hpp"
#include "support/test_support.hpp"

namespace tavrel::settings {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class SettingsStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    std::vector<std::string> diagnostics;
    // The members depend on their order: file is built from dir, store takes file and reports into
    // diagnostics, and repo takes store.
    KeyValueFile store{file, [this](std::string_view m) { diagnostics.emplace_back(m); }};
    SharedPrefsSettingsRepository repo{store};

    // Reads the file without going through the repository, so a test sees the keys and raw values
    // that load would otherwise turn into defaults.
    Json stored() { return Json::parse(test::readFile(file)); }
};

TEST_F(SettingsStoreTest, EmptyStoreLoadsTheInitialRecord) {
    EXPECT_EQ(repo.load(), AppSettings{});
    const AppSettings a = repo.load();
    EXPECT_EQ(a.providerType, core::ProviderType::mock);
    EXPECT_EQ(a.defaultHashAlgorithm, core::HashAlgorithm::sha256);
    EXPECT_EQ(a.defaultSignatureLevel, core::SignatureLevel::baseline_b);
    EXPECT_TRUE(a.showDiagnostics && a.minimizeToTray && a.closeToTray);
    EXPECT_FALSE(a.launchAtStartup || a.startMinimized || a.skipBrowserExtensionCheck);
    EXPECT_EQ(a.pkcs11LibraryPath, std::nullopt);
    EXPECT_EQ(a.languageCode, "tr");
    EXPECT_EQ(a.nmhExtensionIds, "");
}

TEST_F(SettingsStoreTest, SaveWritesPositionsAndEncipheredCredentials) {
    AppSettings a;
    a.providerType = core::ProviderType::native;
    a.defaultHashAlgorithm = core::HashAlgorithm::sha512;
    a.defaultSignatureLevel = core::SignatureLevel::baseline_lta_tsa;
    a.timestampServerUrl = "http://tsa.example/";
    a.timestampUsername = "kullanıcı";
    a.timestampPassword = "gizli";
    a.languageCode = "de";
    repo.save(a);

    const Json s = stored();
    // Enumerations are stored as positions counted from zero, so native is 1 and mock is 0.
    // Reordering the enumerators would change the meaning of files already saved.
    EXPECT_EQ(s["settings_provider"], 1);
    EXPECT_EQ(s["settings_hash_algorithm"], 2);
    EXPECT_EQ(s["settings_signature_level"], 7);
    // Enciphering has no random part: the same text and salt give the same stored form, so the two
    // can be compared directly.
    EXPECT_EQ(s["settings_timestamp_password"], CredentialCipher::encrypt("gizli"));
    EXPECT_EQ(test::readFile(file).find("gizli"), std::string::npos);
    EXPECT_FALSE(s.contains("settings_output_dir"));
    EXPECT_FALSE(s.contains("settings_web_store_extension_id"));
    for (const auto &[key, value] : s.items()) EXPECT_TRUE(key.starts_with("settings_")) << key;

    const AppSettings back = repo.load();
    EXPECT_EQ(back, a);
    EXPECT_EQ(back.languageCode, "de");  // taken as stored, even unsupported
}

TEST_F(SettingsStoreTest, NoneLeavesKeysAndEmptyCredentialRemovesThem) {
    AppSettings a;
    a.pkcs11LibraryPath = "/usr/lib/softhsm/libsofthsm2.so";
    a.timestampUsername = "u";
    a.timestampPassword = "p";
    a.webStoreExtensionId = "abc";
    repo.save(a);

    AppSettings b;  // path none, credentials cleared with empty texts
    b.timestampUsername = "";
    b.timestampPassword = "";
    b.pkcs11LibraryPath = std::nullopt;
    b.timestampServerUrl = "";  // empty is a value and is written
    // This save goes over the first one, so what remains of the earlier record shows which fields
    // are left alone and which are removed.
    repo.save(b);

    const Json s = stored();
    EXPECT_EQ(s["settings_pkcs11_path"], "/usr/lib/softhsm/libsofthsm2.so");
    EXPECT_FALSE(s.contains("settings_timestamp_username"));
    EXPECT_FALSE(s.contains("settings_timestamp_password"));
    // The extension id was not set in b and its key is removed, whereas the unset library path
    // leaves the old key in place.
    EXPECT_FALSE(s.contains("settings_web_store_extension_id"));
    EXPECT_EQ(s["settings_timestamp_url"], "");
    const AppSettings back = repo.load();
    EXPECT_EQ(back.timestampPassword, std::nullopt);
    // A record saved with no path therefore does not load back equal to itself once a path has
    // been stored.
    EXPECT_EQ(back.pkcs11LibraryPath, "/usr/lib/softhsm/libsofthsm2.so");
}

TEST_F(SettingsStoreTest, WrongTypesAndOutOfRangePositionsGiveDefaults) {
    // Each bad value falls back on its own: 9 lies past the last provider, -1 before the first
    // signature level, and the hash algorithm is text where a position is expected.
    test::writeFile(file, R"({"settings_provider": 9, "settings_hash_algorithm": "sha512",
        "settings_signature_level": -1, "settings_show_diagnostics": "no", "settings_close_to_tray": 0,
        "settings_pkcs11_path": 42, "settings_language_code": null, "settings_timestamp_password": "clear",
        "settings_minimize_to_tray": false})");
    const AppSettings a = repo.load();
    EXPECT_EQ(a.providerType, core::ProviderType::mock);
    EXPECT_EQ(a.defaultHashAlgorithm, core::HashAlgorithm::sha256);
    EXPECT_EQ(a.defaultSignatureLevel, core::SignatureLevel::baseline_b);
    EXPECT_TRUE(a.showDiagnostics);
    // The stored 0 is a number, not a boolean. Had it been converted, the result would be false.
    EXPECT_TRUE(a.closeToTray);
    EXPECT_FALSE(a.minimizeToTray);  // a well-typed value still loads
    EXPECT_EQ(a.pkcs11LibraryPath, std::nullopt);
    EXPECT_EQ(a.languageCode, "tr");
    EXPECT_EQ(a.timestampPassword, std::nullopt);  // readable text fails the cipher's check
}

TEST_F(SettingsStoreTest, RevocationSettingsAreStoredAndBounded) {
    const AppSettings initial = repo.load();
    EXPECT_EQ(initial.maxRevocationAgeHours, 24);
    EXPECT_FALSE(initial.requireRevocation);

    repo.save(AppSettings{}.copyWith({.maxRevocationAgeHours = 72, .requireRevocation = true}));
    const Json s = stored();
    EXPECT_EQ(s["settings_max_revocation_age_hours"], 72);
    EXPECT_EQ(s["settings_require_revocation"], true);
    const AppSettings back = repo.load();
    EXPECT_EQ(back.maxRevocationAgeHours, 72);
    EXPECT_TRUE(back.requireRevocation);

    // A hand-edited store cannot make a years-old answer current.
    for (const auto *text :
         {R"({"settings_max_revocation_age_hours": 0})", R"({"settings_max_revocation_age_hours": 8761})",
          R"({"settings_max_revocation_age_hours": "72"})", R"({"settings_max_revocation_age_hours": 1e9})",
          R"({"settings_require_revocation": "true"})"}) {
        SCOPED_TRACE(text);
        test::writeFile(file, text);
        // Comparing the whole record also shows that a refused value disturbs no other field.
        EXPECT_EQ(repo.load(), AppSettings{});
    }
}

// The maker's server is reached by this host: only a host name (with a port) is taken, and a
// stored value that is not one falls back on ours rather than reaching elsewhere.
TEST_F(SettingsStoreTest, TheMakerServerHostIsAHostName) {
    EXPECT_EQ(repo.load().makerServerHost, kDefaultMakerServerHost);
    repo.save(AppSettings{}.copyWith({.makerServerHost = std::string("127.0.0.1:8443")}));
    EXPECT_EQ(stored()["settings_maker_server_host"], "127.0.0.1:8443");
    EXPECT_EQ(repo.load().makerServerHost, "127.0.0.1:8443");
    test::writeFile(file, R"({"settings_maker_server_host": "evil.example/path?"})");
    EXPECT_EQ(repo.load().makerServerHost, kDefaultMakerServerHost);

    struct Case {
        const char *value;
        bool accepted;
    };
    // Ports 0 and 65536 sit on either side of the valid range. The refused names cover a scheme, a
    // path, a leading hyphen, an empty label, an empty text, a space and a user part.
    for (const auto &c : {Case{"updates.example.com", true}, Case{"localhost:8443", true}, Case{"a-b.c1", true},
                          Case{"https://updates.example.com", false}, Case{"example.com/x", false},
                          Case{"example.com:0", false}, Case{"example.com:65536", false}, Case{"-bad.com", false},
                          Case{"a..b", false}, Case{"", false}, Case{"host name", false}, Case{"user@host", false}}) {
        AppSettings a;
        const auto error = setSettingsField(a, "makerServerHost", c.value);
        EXPECT_EQ(!error.has_value(), c.accepted) << c.value;
        // A refused value leaves the default host in the record, so a caller that gets an error
        // still holds a usable one.
        EXPECT_EQ(a.makerServerHost, c.accepted ? std::string(c.value) : std::string(kDefaultMakerServerHost));
    }
}

TEST(SettingsFieldsTest, RevocationFieldsAreSetFromText) {
    struct Case {
        const char *field;
        std::string value;
        bool accepted;
    };
    // Both limits are accepted and their neighbours refused. "12h" shows that a leading number is
    // not enough, and 99999999999 is beyond what 32 bits can hold.
    const std::vector<Case> cases = {
        {"maxRevocationAgeHours", "48", true},
        {"maxRevocationAgeHours", "1", true},
        {"maxRevocationAgeHours", "8760", true},
        {"maxRevocationAgeHours", "0", false},
        {"maxRevocationAgeHours", "8761", false},
        {"maxRevocationAgeHours", "-5", false},
        {"maxRevocationAgeHours", "12h", false},
        {"maxRevocationAgeHours", "", false},
        {"maxRevocationAgeHours", "99999999999", false},
        {"requireRevocation", "true", true},
        {"requireRevocation", "yes", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = \"" + c.value + "\"");
        AppSettings a;
        const auto error = setSettingsField(a, c.field, c.value);
        EXPECT_EQ(!error.has_value(), c.accepted) << error.value_or("");
        if (c.accepted) {
            // dump gives the JSON text of the field, so 48 and true match their input just when
            // they are kept as a number and a boolean. A string would come out in quotes.
            EXPECT_EQ(settingsToJson(a)[c.field].dump(), c.value);
        } else {
            EXPECT_EQ(a, AppSettings{});
        }
    }
}

TEST_F(SettingsStoreTest, InvalidJsonIsSetAsideNeverOverwritten) {
    // This moment is 2027-01-15 08:00:00 UTC. Fixing it makes the name of the set-aside file
    // predictable and makes both bad files compete for the same name.
    test::ManualClock clock(core::DateTime{std::chrono::seconds{1'800'000'000}});
    KeyValueFile fixedClockStore{file, [this](std::string_view m) { diagnostics.emplace_back(m); }, clock};
    SharedPrefsSettingsRepository fixedRepo{fixedClockStore};

    // The first text is cut off and does not parse. The second is valid JSON but an array, and a
    // store has to be an object.
    for (const std::string &bad : {std::string("{\"settings_provider\": 1,"), std::string("[1,2]")}) {
        test::writeFile(file, bad);
        EXPECT_EQ(fixedRepo.load(), AppSettings{});
        EXPECT_FALSE(fs::exists(file));
    }
    std::vector<std::string> asides;
    for (const auto &entry : fs::directory_iterator(dir.path())) asides.push_back(entry.path().filename().string());
    // Directory order is unspecified. After sorting, the file set aside first has to come first,
    // since its content is checked below.
    std::sort(asides.begin(), asides.end());
    ASSERT_EQ(asides.size(), 2u);  // same moment, still two files
    EXPECT_TRUE(asides[0].starts_with("settings.json.bad-2027-01-15T08-00-00")) << asides[0];
    EXPECT_EQ(test::readFile(dir / asides[0]), "{\"settings_provider\": 1,");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_NE(diagnostics[0].find("not valid JSON"), std::string::npos);

    fixedRepo.save(AppSettings{});  // and the store works again
    EXPECT_EQ(fixedRepo.load(), AppSettings{});
}

TEST_F(SettingsStoreTest, SaveFailureReachesTheCaller) {
    // A plain file stands where the parent folder should be, so the folder cannot be created and
    // the save has to throw.
    KeyValueFile blocked{dir / "not-a-folder" / "settings.json", {}};
    test::writeFile(dir / "not-a-folder", "file in the way");
    SharedPrefsSettingsRepository blockedRepo{blocked};
    EXPECT_THROW(blockedRepo.save(AppSettings{}), std::system_error);
}

// Two processes save different records 500 times each while this one reads, as the program
// reads its settings: every read sees a whole object equal to one of the records written (on
// Windows, a file being replaced cannot be opened for a moment, and the reader waits for it).
TEST(SettingsStoreProcesses, ConcurrentSavesNeverTearTheFile) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::string> problems;
    std::thread reader([&] {
        // Diagnostics count as problems too, so a read that reports a bad file fails the test even
        // if its result looks right.
        settings::KeyValueFile store(file, [&](std::string_view line) { problems.emplace_back(line); });
        while (!done) {
            // Until a writer has saved for the first time there is no file, and an empty result
            // would wrongly count as a problem.
            if (!fs::exists(file)) continue;
            const auto json = store.read();
            ++reads;
            const std::string text = json.dump();
            if (json.empty()) {
                problems.push_back(text);
                continue;
            }
            const auto lang = json.value("settings_language_code", std::string());
            const auto provider = json.value("settings_provider", -1);
            // The pairs match the two records of the helper program, so "tr" with 1 would be a
            // mixture. A missing key gives an empty text or -1, which fits neither pair.
            if (!((lang == "tr" && provider == 0) || (lang == "en" && provider == 1))) problems.push_back(text);
        }
    });
    auto run = [&](const char *which, test::ProcessResult &out) {
        out = test::runProcess({SETTINGS_SAVE_LOOP, file.string(), which, "500"});
    };
    test::ProcessResult a, b;
    // std::thread copies its arguments, so std::ref is needed for the result to reach a and b.
    std::thread ta(run, "a", std::ref(a));
    std::thread tb(run, "b", std::ref(b));
    ta.join();
    tb.join();
    // Set after both writers have ended, so the reader runs alongside them throughout. Joining it
    // before the checks matters because problems has no lock.
    done = true;
    reader.join();
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    // Without at least one read, an empty list of problems would prove nothing.
    EXPECT_GT(reads.load(), 0);
    // The message is evaluated just on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.size() << " bad reads, first: " << problems.front();
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace tavrel::settings
