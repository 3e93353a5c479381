// Pkcs11TokenProvider against the fault-injecting module: the login loop with its recovery
// paths, token ids, the process-wide module table, and the certificate listing's diagnostics.
// The mock providers are checked at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fault_module.hpp"
#include "pkcs11/mock_token_provider.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "pkcs11_test_util.hpp"
#include "platform/shared_library.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::pkcs11 {
namespace {

namespace fault = test::fault;
using ::testing::ElementsAre;
using Bytes = core::Bytes;

class TokenProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old module goes before the reset, so that the calls made while disposing of it are
        // not counted in the new test.
        Pkcs11TokenProvider::disposeSharedLibraries();
        fault::reset();
        // The numbers have a gap so that a position in the list cannot pass for a slot number:
        // slot 3 is at index 1.
        fault::setSlots({1, 3});
    }
    void TearDown() override { Pkcs11TokenProvider::disposeSharedLibraries(); }

    // Each call gives a provider of its own, all on the same module file unless told otherwise.
    // Passing nullopt stands for a path that was never configured.
    std::unique_ptr<Pkcs11TokenProvider> provider(std::optional<std::string> path = fault::modulePath()) {
        return std::make_unique<Pkcs11TokenProvider>(std::move(path));
    }
    // Gives a text for success too, so a login that unexpectedly works shows up as a readable
    // mismatch and exception() is not called on a success.
    std::string failureOf(const core::VoidResult &r) { return r.isFailure() ? r.exception().message() : "(success)"; }
    // Keeps the order of the calls, so the result can be compared as a sequence. Entries carry
    // their arguments, as in "C_Login h=1", and the prefix may therefore be a function name or
    // just "C_".
    std::vector<std::string> logOf(const std::string &prefix) {
        std::vector<std::string> lines;
        for (const auto &l : fault::callLog()) {
            if (l.rfind(prefix, 0) == 0) lines.push_back(l);
        }
        return lines;
    }

    testing::DiagnosticCapture diagnostics;
};

TEST_F(TokenProviderTest, ListsTokensAsSlots) {
    auto p = provider();
    auto tokens = p->getAvailableTokens();
    ASSERT_TRUE(tokens.isSuccess()) << tokens.exception().message();
    ASSERT_EQ(tokens.value().size(), 2u);
    core::TokenInfo expected{
        "slot-3", "Fault Token", "Tavrel Tests", "Fault", "FAULT-3", core::TokenSlotState::tokenPresent, 3, true};
    expected.tokenInitialized = true;
    EXPECT_EQ(tokens.value()[1], expected);

    // The flags reach the front ends: a PIN pad and a PIN one wrong try from locking.
    fault::setTokenFlags(3, CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH | CKF_USER_PIN_FINAL_TRY |
                                CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_TO_BE_CHANGED);
    // Setting the flags replaces the earlier ones, so slot 1 is now locked and no longer counts as
    // initialized.
    fault::setTokenFlags(1, CKF_USER_PIN_LOCKED);
    // The same provider is asked again and has to show the new flags, so token information is read
    // anew for a listing and not kept from the first one.
    tokens = p->getAvailableTokens();
    expected.protectedAuthenticationPath = true;
    expected.userPinFinalTry = true;
    expected.userPinCountLow = true;
    expected.userPinToBeChanged = true;
    EXPECT_EQ(tokens.value()[1], expected);
    EXPECT_TRUE(tokens.value()[0].userPinLocked);
    EXPECT_FALSE(tokens.value()[0].tokenInitialized);
}

TEST_F(TokenProviderTest, UnconfiguredAndUnloadableModules) {
    // The driver is a "module" on Linux and a "DLL" on Windows.
    const std::string configuration = std::string(
                                          "PKCS#11 library path not configured. Go to Settings and set the "
                                          "path to your smart card driver ") +
                                      platform::SharedLibrary::noun() + ".";
    // A path that is absent and one that is empty are the same case: both are a configuration
    // error, and no attempt to load a file shows in the message.
    for (const auto &path : std::vector<std::optional<std::string>>{std::nullopt, std::string()}) {
        auto p = provider(path);
        auto r = p->getAvailableTokens();
        ASSERT_TRUE(r.isFailure());
        EXPECT_EQ(r.exception().message(), configuration);
        EXPECT_EQ(r.exception().kind(), core::AppException::Kind::configuration);
        // The missing path is reported by login as well, with the same text as the listing.
        EXPECT_EQ(failureOf(p->login("slot-1", core::SecureString("1234"))), configuration);
    }
    auto missing = provider("/nonexistent/module.so");
    EXPECT_THAT(missing->getAvailableTokens().exception().message(),
                ::testing::StartsWith("PKCS#11 driver file not found at \"/nonexistent/module.so\""));
}

TEST_F(TokenProviderTest, ProvidersOfOnePathShareOneModule) {
    auto a = provider();
    auto b = provider();
    // The same file by another spelling of its path is the same module.
    const std::filesystem::path path = fault::modulePath();
    // Adds a "." component, so the string differs while the file is the same. Sharing therefore
    // cannot rest on comparing the path strings as given.
    auto c0 = provider((path.parent_path() / "." / path.filename()).string());
    ASSERT_TRUE(a->getAvailableTokens().isSuccess());
    ASSERT_TRUE(b->getAvailableTokens().isSuccess());
    ASSERT_TRUE(c0->getAvailableTokens().isSuccess());
    // Three providers have listed tokens by now, yet the module was initialized once.
    EXPECT_EQ(fault::callCount("C_Initialize"), 1u);
    EXPECT_EQ(a->library(), b->library());
    EXPECT_EQ(a->library(), c0->library());

    // After the hard reset the next provider loads the module afresh.
    ASSERT_TRUE(a->login("slot-1", core::SecureString("1234")).isSuccess());
    // Acts on the shared table and not on one provider, so it ends the module for a, b and c0
    // together, although they are still alive.
    Pkcs11TokenProvider::disposeSharedLibraries();
    EXPECT_EQ(fault::callCount("C_Logout"), 0u);  // the sessions end with the module
    EXPECT_EQ(fault::callCount("C_CloseAllSessions"), 1u);
    EXPECT_EQ(fault::callCount("C_Finalize"), 1u);
    auto c = provider();
    ASSERT_TRUE(c->getAvailableTokens().isSuccess());
    // The count runs on across the reload: one for the first load and one for the load after the
    // reset.
    EXPECT_EQ(fault::callCount("C_Initialize"), 2u);
}

TEST_F(TokenProviderTest, TokenIds) {
    // The number is taken from the digits that follow "slot-", wherever that stands in the text.
    // In "slot-12slot-4" the digits end at the second "s", which gives 12.
    EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId("slot-3"), 3u);
    EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId("token slot-3 x"), 3u);
    EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId("slot-12slot-4"), 12u);
    EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId("slot-"), std::nullopt);
    // A number too large for a slot id gives no id at all, where a wrapped value could have named
    // some other slot.
    EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId("slot-99999999999999999999999"), std::nullopt);
    EXPECT_EQ(Pkcs11TokenProvider::_parseSlotId("mock-token-001"), std::nullopt);

    auto p = provider();
    const auto login = p->login("slot-", core::SecureString("1234"));
    EXPECT_EQ(failureOf(login), "Invalid token ID");
    EXPECT_EQ(login.exception().kind(), core::AppException::Kind::token);
    EXPECT_EQ(p->getCertificates("nothing").exception().message(), "Invalid token ID");
    EXPECT_TRUE(diagnostics.has("[PKCS11] _parseSlotId returned null for nothing"));
    // An id that cannot be parsed is an error for login and for the certificate listing, but
    // logout accepts it as nothing to do.
    EXPECT_TRUE(p->logout("nothing").isSuccess());
    EXPECT_TRUE(p->logout("slot-1").isSuccess());  // no session: nothing to do
    EXPECT_EQ(fault::callCount("C_Logout"), 0u);
}

// The login loop: what C_Login answers per call, and what the module sees.
TEST_F(TokenProviderTest, LoginLoop) {
    // One row of the table. A call number counts from 1, and 0 sets the answer for every call. The
    // kind is compared only when a failure is expected, so in the rows that succeed it is a mere
    // filler.
    struct Case {
        std::string name;
        std::vector<std::pair<unsigned long, unsigned long>> loginResults;  // call number, rv
        std::string expected;                                               // "" for success
        core::AppException::Kind kind;
        unsigned long logins;
        unsigned long reinitializations;
    };
    const auto crypto = core::AppException::Kind::crypto;
    const auto pin = core::AppException::Kind::pin;
    // The last two numbers count C_Login calls and reloads of the module. In "invalid session
    // twice" the first login fails and the session is replaced, the second fails and the module is
    // reloaded, and the third succeeds: 3 and 1. In "already logged in" the second login follows a
    // logout on a module that stays loaded: 2 and 0.
    const std::vector<Case> cases = {
        {"ok", {}, "", crypto, 1, 0},
        // Logged in elsewhere: logged out, and the PIN given is checked all the same.
        {"already logged in", {{1, CKR_USER_ALREADY_LOGGED_IN}}, "", crypto, 2, 0},
        {"already logged in, wrong PIN",
         {{1, CKR_USER_ALREADY_LOGGED_IN}, {2, CKR_PIN_INCORRECT}},
         "Incorrect PIN",
         pin,
         2,
         0},
        {"wrong PIN", {{1, CKR_PIN_INCORRECT}}, "Incorrect PIN", pin, 1, 0},
        {"locked PIN", {{1, CKR_PIN_LOCKED}}, "PIN is locked. Contact your certificate provider.", pin, 1, 0},
        {"invalid session once", {{1, CKR_SESSION_HANDLE_INVALID}}, "", crypto, 2, 0},
        {"invalid session twice", {{1, CKR_SESSION_HANDLE_INVALID}, {2, CKR_SESSION_CLOSED}}, "", crypto, 3, 1},
        {"wrong PIN after recovery", {{1, CKR_SESSION_CLOSED}, {2, CKR_PIN_INCORRECT}}, "Incorrect PIN", pin, 2, 0},
        // Answers after which the token may have counted a try: the same PIN is never sent again.
        {"stalled module", {{0, CKR_GENERAL_ERROR}}, "C_Login failed: 0x5", crypto, 1, 0},
        {"device error", {{1, CKR_DEVICE_ERROR}}, "C_Login failed: 0x30", crypto, 1, 0},
        {"function failed", {{1, CKR_FUNCTION_FAILED}}, "C_Login failed: 0x6", crypto, 1, 0},
        {"invalid session, then a device error",
         {{1, CKR_SESSION_HANDLE_INVALID}, {2, CKR_DEVICE_ERROR}},
         "C_Login failed: 0x30",
         crypto,
         2,
         0},
        {"not recoverable", {{1, CKR_ARGUMENTS_BAD}}, "C_Login failed: 0x7", crypto, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pkcs11TokenProvider::disposeSharedLibraries();
        // Call numbers and counts run on until they are reset, so each row has to start from zero
        // for "call 1" to mean its own first login. The answers are set after this, as a reset
        // would drop them.
        fault::reset();
        for (const auto &[call, rv] : c.loginResults) fault::setResult("C_Login", call, rv);
        auto p = provider();
        const auto r = p->login("slot-1", core::SecureString("1234"));
        if (c.expected.empty()) {
            ASSERT_TRUE(r.isSuccess()) << r.exception().message();
            // A successful login leaves its session with the provider, also when recovery has
            // replaced the first one.
            ASSERT_NE(p->getSession(1), nullptr);
            EXPECT_TRUE(p->getSession(1)->loggedIn());
        } else {
            ASSERT_TRUE(r.isFailure());
            EXPECT_EQ(r.exception().message(), c.expected);
            EXPECT_EQ(r.exception().kind(), c.kind);
        }
        EXPECT_EQ(fault::callCount("C_Login"), c.logins);
        // The first C_Initialize is the ordinary load, so it is taken off and only the reloads
        // remain.
        EXPECT_EQ(fault::callCount("C_Initialize") - 1, c.reinitializations);
    }
}

TEST_F(TokenProviderTest, RecoveryReplacesTheSessionThenTheModule) {
    fault::setResult("C_Login", 1, CKR_SESSION_HANDLE_INVALID);
    fault::setResult("C_Login", 2, CKR_SESSION_CLOSED);
    auto p = provider();
    ASSERT_TRUE(p->login("slot-1", core::SecureString("1234")).isSuccess());
    // The whole sequence is compared, so an additional call fails the test too. Attempt 0 uses
    // handle 1, and its failure costs only that session. Attempt 1 uses handle 2, and its failure
    // also costs the module, which is finalized and initialized again. Attempt 2 succeeds on
    // handle 3.
    EXPECT_THAT(logOf("C_"),
                ElementsAre("C_Initialize", "C_OpenSession slot=1 h=1", "C_Login h=1", "C_CloseSession h=1",
                            "C_OpenSession slot=1 h=2", "C_Login h=2", "C_CloseSession h=2", "C_Finalize",
                            "C_Initialize", "C_OpenSession slot=1 h=3", "C_Login h=3"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] C_Login rv=0xb3 on attempt 0, recovering"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] C_Login rv=0xb0 on attempt 1, recovering"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] library reinitialized"));
    // The provider has to hand out the session that was logged in, not one of the two that were
    // closed on the way.
    EXPECT_EQ(p->getSession(1)->handle(), 3u);
    // The PIN must not reach the diagnostics, and recovery is where the most is logged about a
    // login.
    for (const auto &line : diagnostics.lines()) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
}

TEST_F(TokenProviderTest, SessionThatCannotBeOpened) {
    // Open fails on attempts 0 and 1 (each followed by a reinitialisation), then succeeds.
    fault::setResult("C_OpenSession", 1, CKR_TOKEN_NOT_PRESENT);
    fault::setResult("C_OpenSession", 2, CKR_TOKEN_NOT_PRESENT);
    auto p = provider();
    ASSERT_TRUE(p->login("slot-1", core::SecureString("1234")).isSuccess());
    EXPECT_TRUE(diagnostics.has("[PKCS11] openSession failed on attempt 0, reinitializing module"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] openSession failed on attempt 1, reinitializing module"));
    // One ordinary load and one reload after each of the two failed opens.
    EXPECT_EQ(fault::callCount("C_Initialize"), 3u);

    // Call number 0 makes every further open fail, so the retries run out and the caller gets the
    // error of C_OpenSession itself.
    fault::setResult("C_OpenSession", 0, CKR_TOKEN_NOT_PRESENT);
    const auto r = p->login("slot-3", core::SecureString("1234"));
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().message(), "C_OpenSession failed: 0xe0");
    // This is still the login on slot 1. Without a session on slot 3 the PIN was not sent at all.
    EXPECT_EQ(fault::callCount("C_Login"), 1u);
}

TEST_F(TokenProviderTest, CertificatesThroughAPublicSessionThatLoginReuses) {
    const auto &pki = test::TestPki::shared();
    // Three objects for three outcomes: a certificate with an id, a value that does not parse, and
    // a certificate with an empty id.
    fault::addObject(CKO_CERTIFICATE, {0xC1}, pki.get("root").der, "signing");
    fault::addObject(CKO_CERTIFICATE, {0xC2}, Bytes{'P', 'E', 'M'}, "not der");
    fault::addObject(CKO_CERTIFICATE, {}, pki.get("utf8").der, "no id");
    auto p = provider();
    auto certs = p->getCertificates("slot-1");
    ASSERT_TRUE(certs.isSuccess()) << certs.exception().message();
    // The object that does not parse is left out and logged, and the listing as a whole still
    // succeeds.
    ASSERT_EQ(certs.value().size(), 2u);
    EXPECT_EQ(certs.value()[0].id, "c1");
    EXPECT_EQ(certs.value()[0].tokenId, "slot-1");
    EXPECT_EQ(certs.value()[0].subjectCN(), "Tavrel Test Root");
    EXPECT_EQ(certs.value()[1].id, certs.value()[1].thumbprint);  // an object without CKA_ID
    ASSERT_NE(p->getSession(1), nullptr);
    // Certificates are public objects, so listing them opens a session without logging in.
    EXPECT_FALSE(p->getSession(1)->loggedIn());

    // Each entry is the beginning of a line, because the rest may vary, such as the instance or
    // the parser's own message.
    const std::vector<std::string> expected = {
        "[PKCS11] getCertificates called for tokenId=slot-1 (instance=",
        "[PKCS11] sessions keys: []",
        "[PKCS11] library loaded OK",
        "[PKCS11] slotId=1",
        "[PKCS11] existing session for slot 1: null",
        "[PKCS11] opening new session...",
        "[PKCS11] new session opened: handle=1",
        "[PKCS11] calling findCertificates...",
        "[PKCS11] findCertificates OK: 3 raw certs found",
        "[PKCS11] parsing cert: label=signing, valueLen=" + std::to_string(pki.get("root").der.size()) + ", idLen=1",
        "[PKCS11] parsed OK: Tavrel Test Root",
        "[PKCS11] parsing cert: label=not der, valueLen=3, idLen=1",
        "[PKCS11] parse FAILED for label=not der: ",
        "[PKCS11] parsing cert: label=no id, valueLen=",
        "[PKCS11] returning 2 parsed certificates",
    };
    const auto lines = diagnostics.lines();
    // The position only moves forward, which is what checks the order, and other lines may stand
    // in between. Once a text is missing the position is at the end and all later ones fail too,
    // so the first failure reported is the one to look at.
    std::size_t at = 0;
    for (const auto &want : expected) {
        while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << want;
    }

    ASSERT_TRUE(p->login("slot-1", core::SecureString("1234")).isSuccess());
    // Still the one open from the listing: login takes over the provider's public session instead
    // of opening a second.
    EXPECT_EQ(fault::callCount("C_OpenSession"), 1u);
    // Drops the lines of the first listing, so that the checks below can only be met by the
    // second.
    diagnostics.clear();
    ASSERT_TRUE(p->getCertificates("slot-1").isSuccess());
    EXPECT_TRUE(diagnostics.has("[PKCS11] sessions keys: [1]"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] existing session for slot 1: handle=1, loggedIn=true"));

    ASSERT_TRUE(p->logout("slot-1").isSuccess());
    EXPECT_FALSE(p->getSession(1)->loggedIn());
    EXPECT_EQ(fault::callCount("C_CloseSession"), 0u);  // the session stays open and cached
}

TEST_F(TokenProviderTest, CertificateListingFailures) {
    auto p = provider("/nonexistent/module.so");
    EXPECT_TRUE(p->getCertificates("slot-1").isFailure());
    EXPECT_THAT(diagnostics.lines(),
                ::testing::Contains(::testing::StartsWith("[PKCS11] _ensureLoaded FAILED: PKCS#11 driver file not")));

    auto q = provider();
    // Only the first open fails, and the provider above never reached the module, so that call is
    // the one for slot 9. A second attempt would have got a session, so the error returned shows
    // that a listing, unlike a login, does not retry.
    fault::setResult("C_OpenSession", 1, CKR_SLOT_ID_INVALID);
    EXPECT_EQ(q->getCertificates("slot-9").exception().message(), "C_OpenSession failed: 0x3");
    EXPECT_TRUE(diagnostics.has("[PKCS11] openSession FAILED: C_OpenSession failed: 0x3"));
    // Here a session does open, and the failure comes from the search. The two stages log
    // different lines, so they can be told apart.
    fault::setResult("C_FindObjects", 0, CKR_DEVICE_ERROR);
    EXPECT_EQ(q->getCertificates("slot-1").exception().message(), "C_FindObjects failed: 0x30");
    EXPECT_TRUE(diagnostics.has("[PKCS11] findCertificates FAILED: C_FindObjects failed: 0x30"));
}

TEST_F(TokenProviderTest, OneCallersSequenceIsNotInterleavedWithAnothers) {
    fault::addObject(CKO_CERTIFICATE, {0xC1}, test::TestPki::shared().get("root").der, "c");
    // Slows each login call down, which gives the other thread time to get in between if nothing
    // holds it back.
    fault::setDelay("C_Login", 30);
    // The two answers force the longest path through the login, with a new session and then a
    // reloaded module, so there are many points at which another caller could slip in.
    fault::setResult("C_Login", 1, CKR_SESSION_HANDLE_INVALID);
    fault::setResult("C_Login", 2, CKR_SESSION_CLOSED);
    auto a = provider();
    auto b = provider();  // another provider over the same module
    ASSERT_TRUE(b->getAvailableTokens().isSuccess());
    std::atomic<bool> done{false};
    // The login waits until this has left zero, so the other thread is known to be listing before
    // the sequence under test begins.
    std::atomic<int> listings{0};
    std::thread other([&] {
        while (!done) {
            (void)b->getCertificates("slot-3");
            ++listings;
        }
    });
    while (listings == 0) std::this_thread::yield();
    // The result is only checked after the join. A fatal assertion before it would leave the test
    // with the thread still running, and destroying a joinable std::thread ends the process.
    const auto login = a->login("slot-1", core::SecureString("1234"));
    done = true;
    other.join();
    ASSERT_TRUE(login.isSuccess());

    // From the login's first C_OpenSession of slot 1 to its last C_Login, only the login's calls.
    const auto log = fault::callLog();
    // The login opens three sessions in a row, one per attempt, so its first handle is its last
    // minus 2. If b's listing took handle 1, the login has 2, 3 and 4, and 4 - 2 leads back to 2.
    // An open by someone else in between would shift the numbers.
    const auto first =
        std::find(log.begin(), log.end(), "C_OpenSession slot=1 h=" + std::to_string(a->getSession(1)->handle() - 2));
    ASSERT_NE(first, log.end());
    const auto last = std::find(first, log.end(), "C_Login h=" + std::to_string(a->getSession(1)->handle()));
    ASSERT_NE(last, log.end());
    // The log holds the calls of both threads in one order. A search, or an open on slot 3, can
    // only come from the listing thread, so either one inside this range means that the lock was
    // let go during the login.
    for (auto it = first; it != last; ++it) {
        // (The login's own reinitialisation ends every session, slot 3's included.)
        EXPECT_TRUE(it->rfind("C_FindObjects", 0) != 0 && it->rfind("C_OpenSession slot=3", 0) != 0) << *it;
    }
}

TEST_F(TokenProviderTest, DisposeClosesItsOwnSessionsAndNoOneElses) {
    auto a = provider();
    auto b = provider();  // another front end on the same module
    ASSERT_TRUE(a->getCertificates("slot-1").isSuccess());
    ASSERT_TRUE(a->login("slot-3", core::SecureString("1234")).isSuccess());
    ASSERT_TRUE(b->getCertificates("slot-1").isSuccess());
    // Two sessions belong to a, on slots 1 and 3, and one to b, on slot 1. Sessions are kept per
    // provider, even on the same slot of the same module.
    ASSERT_EQ(fault::openSessions(), 3u);
    const auto kept = b->getSession(1)->handle();

    a->dispose();
    EXPECT_EQ(a->getSession(1), nullptr);
    // The two sessions are closed one by one. C_CloseAllSessions works on a whole slot and would
    // have taken b's session on slot 1 with them.
    EXPECT_EQ(fault::callCount("C_CloseSession"), 2u);
    EXPECT_EQ(fault::callCount("C_Logout"), 0u);  // a logout would end b's login on the token too
    EXPECT_EQ(fault::callCount("C_CloseAllSessions"), 0u);
    EXPECT_EQ(fault::openSessions(), 1u);
    ASSERT_TRUE(b->getCertificates("slot-1").isSuccess());
    // The same handle and an unchanged count of opens show that b went on with its old session and
    // did not quietly replace a lost one.
    EXPECT_EQ(b->getSession(1)->handle(), kept);
    EXPECT_EQ(fault::callCount("C_OpenSession"), 3u);

    // A provider that goes away closes its sessions as well.
    b.reset();
    EXPECT_EQ(fault::openSessions(), 0u);
    EXPECT_EQ(fault::callCount("C_CloseAllSessions"), 0u);
}

TEST_F(TokenProviderTest, PinPadTokenLogsInWithoutAPin) {
    // CKF_PROTECTED_AUTHENTICATION_PATH says that the PIN is entered on the device, and PKCS#11
    // then wants a null PIN pointer in C_Login. An empty string passed by pointer is not the same,
    // so the test asks for null itself.
    fault::setTokenFlags(1, CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_PROTECTED_AUTHENTICATION_PATH);
    auto p = provider();
    ASSERT_TRUE(p->login("slot-1", core::SecureString()).isSuccess());
    EXPECT_TRUE(fault::lastPinWasNull());
    EXPECT_TRUE(p->getSession(1)->loggedIn());
    // An ordinary token gets the PIN typed.
    ASSERT_TRUE(p->login("slot-3", core::SecureString("1234")).isSuccess());
    EXPECT_FALSE(fault::lastPinWasNull());
    // The bytes arrive without a terminating zero: four characters, four bytes.
    EXPECT_EQ(fault::lastPin(), (Bytes{'1', '2', '3', '4'}));
}

TEST(MockProviders, TokenPinAndCertificates) {
    std::vector<std::chrono::milliseconds> waits;
    // Stands in for real sleeping: the delays asked for are written down, so the test takes no
    // time and can check them.
    const Sleeper record = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    MockTokenProvider tokens(record);
    const auto list = tokens.getAvailableTokens();
    ASSERT_EQ(list.value().size(), 1u);
    core::TokenInfo expected{"mock-token-001",
                             "Mock Smart Card",
                             "Tavrel Mock",
                             "Virtual Token v1.0",
                             "MOCK-SN-001",
                             core::TokenSlotState::tokenPresent,
                             0,
                             false};
    expected.tokenInitialized = true;
    EXPECT_EQ(list.value()[0], expected);
    EXPECT_TRUE(tokens.login("mock-token-001", core::SecureString("1234")).isSuccess());
    const auto wrongPin = tokens.login("mock-token-001", core::SecureString("4321"));
    EXPECT_EQ(wrongPin.exception().message(), "Invalid PIN");
    EXPECT_EQ(wrongPin.exception().kind(), core::AppException::Kind::pin);
    const auto wrongToken = tokens.login("slot-1", core::SecureString("1234"));
    EXPECT_EQ(wrongToken.exception().message(), "Token not found");
    EXPECT_EQ(wrongToken.exception().kind(), core::AppException::Kind::token);
    EXPECT_TRUE(tokens.logout("anything").isSuccess());
    using namespace std::chrono_literals;
    // One wait of 300 ms for the listing and 200 ms for each of the three logins, the two failed
    // ones included. The logout asks for none.
    EXPECT_THAT(waits, ElementsAre(300ms, 200ms, 200ms, 200ms));

    // A clock that stands still at 20000 days after the clock's epoch. The mock certificates take
    // their dates from it, so the expiry checks below do not depend on the day the test runs.
    const test::ManualClock clock(core::DateTime{std::chrono::hours(24 * 20000)});
    MockCertificateProvider certificates(clock, record);
    const auto certs = certificates.getCertificates("mock-token-001").value();
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs[0].subject, "CN=Test User,O=Tavrel Test,C=TR");
    EXPECT_TRUE(certs[0].isQualified);
    EXPECT_THAT(certs[0].keyUsages, ElementsAre("digitalSignature", "nonRepudiation"));
    // SHA-256("mock-cert-signing-001"), first 40 hex digits.
    EXPECT_EQ(certs[0].thumbprint, "3c8b95548869197ef14358cb314d40de986ae9b6");
    // The mock's certificate bytes are plain text and not DER, so they cannot be handed to an
    // X.509 parser.
    EXPECT_EQ(std::string(certs[1].derBytes.begin(), certs[1].derBytes.end()), "MOCK-DER-AUTH-CERT");
    EXPECT_TRUE(certs[2].isExpired(clock));
    EXPECT_FALSE(certs[0].isExpired(clock));
    // The expired certificate ended exactly 24 hours before the clock's present, so it is expired
    // whatever time the clock is set to.
    EXPECT_EQ(certs[2].notAfter, clock.now() - std::chrono::hours(24));
    const auto unknown = certificates.getCertificates("slot-1");
    EXPECT_EQ(unknown.exception().message(), "Token not found");
    // The text is the same as for an unknown token at login, but the kind is certificate here and
    // token there, so callers have to tell the two apart by kind.
    EXPECT_EQ(unknown.exception().kind(), core::AppException::Kind::certificate);
}

}  // namespace
}  // namespace tavrel::pkcs11
