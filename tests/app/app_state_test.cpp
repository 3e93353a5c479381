// The state holders behind the window, over a real container: the simulated providers and the
// SoftHSM2 demo token, with the provider work run inline.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "signing/mock_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/test_support.hpp"

namespace tavrel::app {
namespace {

namespace fs = std::filesystem;
using core::ProviderType;

// Drives the application's state holders against a real container and checks what they publish
// after loading, polling, signing, verifying and tray commands. Each test gets its own temporary
// folder, container and AppState; most first choose a provider through useProvider, then call a
// holder and read its state. The inline runner finishes provider work before the call returns, so
// results can be checked on the next line; the watcher test is the exception and has to wait for
// another thread. The state refers to the container, so it is built after it and torn down before
// it.
class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No driver is ever found and the simulated provider does not wait, so the outcome does
        // not depend on the machine and the tests stay quick.
        container = std::make_unique<AppContainer>(
            AppContainer::Options{.supportFolder = folder.path(),
                                  .findDriver = [] { return std::optional<std::string>(); },
                                  .mockDelay = std::chrono::milliseconds(0)});
        container->settings().loadIfNeeded();
        // The loader counts its calls and returns two blank certificates, which lets a test tell a
        // repeated read from a kept list.
        state = std::make_unique<AppState>(*container, runner, AppState::Options{.trustedCertificates = [this] {
            ++anchorLoads;
            return std::vector<core::CertificateInfo>(2);
        }});
    }
    void TearDown() override {
        // The state was built on a reference to the container, so it has to go first.
        state.reset();
        container.reset();
    }

    // Changes a copy of the current settings, so the other preferences survive. Leaving out
    // `module` clears the library path, which some tests use to make every native scan fail.
    void useProvider(ProviderType type, std::optional<std::string> module = std::nullopt) {
        auto s = container->settings().state();
        s.providerType = type;
        s.pkcs11LibraryPath = std::move(module);
        container->settings().update(s);
    }

    test::TempDir folder;
    InlineTaskRunner runner;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<AppState> state;
    int anchorLoads = 0;
};

TEST_F(AppStateTest, MockTokensLoadWithTheFirstSelected) {
    useProvider(ProviderType::mock);
    state->tokens.loadTokens();
    const auto s = state->tokens.state();
    EXPECT_FALSE(s.isLoading);
    // The fatal check guards the indexing below, which would read past an empty list.
    ASSERT_EQ(s.tokens.size(), 1u);
    EXPECT_EQ(s.tokens[0].id, "mock-token-001");
    ASSERT_TRUE(s.selectedToken);
    EXPECT_EQ(s.selectedToken->id, "mock-token-001");
    EXPECT_FALSE(s.error);
}

TEST_F(AppStateTest, DemoTokenIsListedAndAnUnchangedPollPublishesNothing) {
    TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
    useProvider(ProviderType::native, test::demoToken().module);
    state->tokens.loadTokens();
    const auto loaded = state->tokens.state();
    ASSERT_FALSE(loaded.error) << *loaded.error;
    ASSERT_FALSE(loaded.tokens.empty());
    EXPECT_EQ(loaded.tokens[0].label, "Tavrel Demo");

    // The login mark exists only in the published state. A poll that compared it with the fresh
    // scan would see a difference each time, publish, and wipe the mark.
    state->tokens.markTokenLoggedIn(loaded.tokens[0].id);
    int published = 0;
    // Added after the load and the mark, so only the polls are counted; adding a listener must not
    // call it either.
    const auto id = state->tokens.addListener([&](const TokenState &) { ++published; });
    state->tokens._poll();
    state->tokens._poll();
    state->tokens.removeListener(id);
    EXPECT_EQ(published, 0);
    // A login does not change what a poll sees, so the mark stays.
    EXPECT_EQ(state->tokens.state().selectedToken->state, core::TokenSlotState::tokenReady);
}

TEST_F(AppStateTest, AFailingScanKeepsTheListAndAFailingPollIsPublishedOnce) {
    useProvider(ProviderType::mock);
    state->tokens.loadTokens();
    // The token list from the first load has to be in place before the provider is broken, or
    // there would be nothing to keep.
    useProvider(ProviderType::native);  // no module path: every scan fails
    state->tokens.loadTokens();
    auto s = state->tokens.state();
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.tokens.size(), 1u) << "a failed scan keeps the last list";

    // After the failed load the list still holds one token. The first failing poll empties it and
    // publishes; the second and third find the same failure already shown and stay silent, which
    // makes one publication for three polls.
    int published = 0;
    const auto id = state->tokens.addListener([&](const TokenState &) { ++published; });
    state->tokens._poll();
    state->tokens._poll();
    state->tokens._poll();
    state->tokens.removeListener(id);
    EXPECT_EQ(published, 1);
    s = state->tokens.state();
    EXPECT_TRUE(s.tokens.empty());
    EXPECT_FALSE(s.selectedToken);
    EXPECT_TRUE(s.error);
}

TEST_F(AppStateTest, APollThatSeesOtherTokensPublishesThemAndLogsTheChange) {
    // Starts from a failed scan, so the poll has to clear the error as well as bring in the token.
    useProvider(ProviderType::native);
    state->tokens.loadTokens();
    ASSERT_TRUE(state->tokens.state().error);
    useProvider(ProviderType::mock);
    state->tokens._poll();
    const auto s = state->tokens.state();
    EXPECT_FALSE(s.error);
    ASSERT_EQ(s.tokens.size(), 1u);
    EXPECT_EQ(s.selectedToken->id, "mock-token-001");
    container->logRepository().init();
    container->logState().refresh();
    bool logged = false;
    // Matches the whole message, so rewording that log line means changing it here too.
    for (const auto &entry : container->logRepository().getEntries()) logged |= entry.message == "USB state changed";
    EXPECT_TRUE(logged);
}

TEST_F(AppStateTest, TheWatcherPollsOnItsOwnThreadUntilStopped) {
    useProvider(ProviderType::mock);
    // The listener runs on the watcher's thread, so `m` guards the flag it shares with the test.
    std::mutex m;
    std::condition_variable seen;
    bool gotTokens = false;
    const auto id = state->tokens.addListener([&](const TokenState &s) {
        std::lock_guard lock(m);
        // Once set, the flag stays set, so a later publication without tokens cannot undo it.
        gotTokens = gotTokens || !s.tokens.empty();
        seen.notify_all();
    });
    state->tokens.startWatcher();
    EXPECT_TRUE(state->tokens.isWatching());
    {
        // This scope releases the lock before the watcher is stopped: a listener call still under
        // way needs `m` to finish.
        std::unique_lock lock(m);
        // The predicate covers tokens that arrive before the wait begins. A timeout is not checked
        // here, so the watcher is stopped and the listener removed before the flag is tested.
        seen.wait_for(lock, std::chrono::seconds(30), [&] { return gotTokens; });
    }
    state->tokens.stopWatcher();
    state->tokens.removeListener(id);
    EXPECT_TRUE(gotTokens);
    EXPECT_FALSE(state->tokens.isWatching());
}

TEST_F(AppStateTest, CertificatesOfTheMockTokenAndOfAnUnknownOne) {
    useProvider(ProviderType::mock);
    state->certificates.loadCertificates("mock-token-001");
    auto s = state->certificates.state();
    EXPECT_EQ(s.certificates.size(), 3u);
    EXPECT_FALSE(s.error);
    // An identifier the simulated provider does not have; the three certificates loaded above must
    // outlast the error.
    state->certificates.loadCertificates("slot-7");
    s = state->certificates.state();
    EXPECT_EQ(s.error, "Token not found");
    EXPECT_EQ(s.certificates.size(), 3u) << "a failed load keeps the list";
}

TEST_F(AppStateTest, VerificationTypeFollowsTheFileAndFailuresReachTheState) {
    struct Case {
        const char *path;
        core::SignatureType expected;
    };
    // An ending that names no type keeps the one before it.
    for (const auto &c : {Case{"a/report.PDF", core::SignatureType::pades}, Case{"c.sig", core::SignatureType::cades},
                          Case{"b.xml", core::SignatureType::xades}, Case{"d.json", core::SignatureType::xades}}) {
        state->verification.setOriginalFile(c.path);
        EXPECT_EQ(state->verification.state().signatureType, c.expected) << c.path;
    }
    // Drops the file chosen in the loop, so verify() has nothing to work on.
    state->verification.reset();
    state->verification.verify();
    EXPECT_EQ(state->verification.state().error, "No file selected");

    // The path is set but no such file exists, so the failure comes from reading it and not from
    // the missing choice checked above.
    state->verification.setSignatureFile((folder / "missing.p7s").string());
    state->verification.verify();
    const auto s = state->verification.state();
    EXPECT_FALSE(s.isLoading);
    ASSERT_TRUE(s.error);
    // Looks for the file name alone, as the temporary folder differs from run to run.
    EXPECT_NE(s.error->find("missing.p7s"), std::string::npos) << *s.error;
    EXPECT_FALSE(s.result);
}

TEST_F(AppStateTest, TrustedCertificatesAreReadOnce) {
    state->trustedCerts.load();
    state->trustedCerts.load();
    EXPECT_EQ(anchorLoads, 1);
    EXPECT_EQ(state->trustedCerts.state().certificates.size(), 2u);
}

TEST_F(AppStateTest, MockSigningWritesANewFileAndANewChoiceClearsTheOutcome) {
    useProvider(ProviderType::mock);
    state->certificates.loadCertificates("mock-token-001");
    const auto certificate = state->certificates.state().certificates.at(0);

    // This PIN is wrong as well, so the expected message shows that the missing file is reported
    // before the PIN is tried.
    state->signing.signDocument(certificate, core::SecureString("0000"), std::nullopt);
    EXPECT_EQ(state->signing.state().error, "No file selected");

    const auto input = folder / "letter.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // signing starts.
    std::ofstream(input) << "hello";
    state->signing.setFile(input.string(), "letter.txt");
    state->signing.signDocument(certificate, core::SecureString("0000"), std::nullopt);
    EXPECT_EQ(state->signing.state().error, "Invalid PIN");
    // A refused PIN must leave the progress at the start, not at the point the attempt reached.
    EXPECT_DOUBLE_EQ(state->signing.state().progress, 0.0);
    state->signing.signDocument(certificate, core::SecureString(signing::MockSigningProvider::kDemoPin),
                                std::string("Approved"));
    auto s = state->signing.state();
    ASSERT_TRUE(s.result) << s.error.value_or("");
    EXPECT_TRUE(fs::exists(s.result->outputPath));
    EXPECT_DOUBLE_EQ(s.progress, 1.0);
    // Choosing the very same file again still counts as a new choice and drops the earlier result.
    state->signing.setFile(input.string(), "letter.txt");
    EXPECT_FALSE(state->signing.state().result);
}

TEST_F(AppStateTest, ShowingTheSignaturePutsTheStampInTheChosenCornerOfThePage) {
    useProvider(ProviderType::mock);
    state->certificates.loadCertificates("mock-token-001");
    const auto certificate = state->certificates.state().certificates.at(0);
    // A page of 396.02036 by 322.01654 points; the stamp is 200 by 70, 36 from the edges.
    const auto input = folder / "contract.pdf";
    // Works on a copy, because the signature is written next to the input and must land in the
    // temporary folder.
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf", input);
    state->signing.setFile(input.string(), "contract.pdf");
    state->signing.setSignatureType(core::SignatureType::pades);
    struct Case {
        std::optional<StampCorner> corner;  // none: the box is not ticked
        double x, y;
    };
    // Positions count from the lower left corner of the page. The right-hand x is 396.02036 - 200
    // - 36 = 160.02036 and the top y is 322.01654 - 70 - 36 = 216.01654; the left and bottom
    // values are just the margin of 36.
    const std::vector<Case> cases{{StampCorner::bottomRight, 160.02036, 36},
                                  {StampCorner::bottomLeft, 36, 36},
                                  {StampCorner::topRight, 160.02036, 216.01654},
                                  {StampCorner::topLeft, 36, 216.01654},
                                  {std::nullopt, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.corner ? static_cast<int>(*c.corner) : -1);
        StampChoice stamp;
        stamp.shown = c.corner.has_value();
        // A corner and an image are set even when the stamp is not shown, so the last case proves
        // that `shown` alone decides.
        stamp.corner = c.corner.value_or(StampCorner::bottomRight);
        stamp.imagePath = (folder / "seal.png").string();
        state->signing.setStamp(stamp);
        state->signing.signDocument(certificate, core::SecureString(signing::MockSigningProvider::kDemoPin),
                                    std::nullopt);
        ASSERT_TRUE(state->signing.state().result) << state->signing.state().error.value_or("");
        // The simulated signer writes down the request it got.
        const auto made = nlohmann::json::parse(test::readFile(folder / "contract.p7s"));
        ASSERT_EQ(made.contains("visibleSignature"), c.corner.has_value()) << made.dump();
        if (!c.corner) continue;
        const auto &v = made["visibleSignature"];
        EXPECT_EQ(v["page"], 1);
        // Compared with a tolerance because the positions come from floating-point subtraction.
        EXPECT_NEAR(v["x"].get<double>(), c.x, 1e-6);
        EXPECT_NEAR(v["y"].get<double>(), c.y, 1e-6);
        EXPECT_EQ(v["width"], 200);
        EXPECT_EQ(v["height"], 70);
        EXPECT_EQ(v["imagePath"], (folder / "seal.png").string());
    }
}

TEST_F(AppStateTest, TrayCommandsSelectScreensAndStoreThePreferences) {
    struct Case {
        const char *command;
        int screen;
    };
    // Order matters here as well: the unknown command follows "settings" and must leave screen 5
    // selected.
    for (const auto &c :
         {Case{"settings", 5}, Case{"nonsense", 5}, Case{"certificates", 2}, Case{"home", 0}, Case{"logs", 6}}) {
        handleTrayCommand(*state, c.command);
        EXPECT_EQ(state->selectedScreen.state(), c.screen) << c.command;
    }
    // The expected values are the opposite of this snapshot, so the test does not depend on the
    // default preferences.
    const auto before = container->settings().state();
    handleTrayCommand(*state, "toggle_close_to_tray");
    handleTrayCommand(*state, "toggle_minimize_to_tray");
    // Read back by a second container over the same folder: the change was stored, not only published.
    AppContainer reader({.supportFolder = folder.path(), .findDriver = [] { return std::optional<std::string>(); }});
    // A new container has not read the stored settings yet; without this call the comparison would
    // not see what was saved.
    reader.settings().loadIfNeeded();
    EXPECT_EQ(reader.settings().state().closeToTray, !before.closeToTray);
    EXPECT_EQ(reader.settings().state().minimizeToTray, !before.minimizeToTray);
}

}  // namespace
}  // namespace tavrel::app
