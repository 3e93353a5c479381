// TokenSessionService against the fault-injecting module: a signing operation logs in with its
// own PIN, works and logs out under the token's lock, on every path; what a PIN pad, a key that
// asks for the PIN per signature and a token pulled out halfway get.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fault_module.hpp"
#include "pkcs11/token_session_service.hpp"
#include "pkcs11_test_util.hpp"

namespace tavrel::pkcs11 {
namespace {

namespace fault = test::fault;
using ::testing::ElementsAre;
using Bytes = core::Bytes;

class TokenSessionServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fault::reset();
        fault::setSlots({1, 2});
        auto library = std::make_shared<Pkcs11Library>();
        ASSERT_TRUE(library->load(fault::modulePath()).isSuccess());
        service = std::make_unique<TokenSessionService>(library);
        key = fault::addObject(CKO_PRIVATE_KEY, {0x01}, {}, "key");
    }
    void TearDown() override { service.reset(); }

    // The module calls of one kind, in order.
    static std::vector<std::string> calls(std::initializer_list<const char *> prefixes) {
        std::vector<std::string> lines;
        for (const auto &l : fault::callLog()) {
            for (const char *p : prefixes) {
                if (l.starts_with(p)) {
                    lines.push_back(l);
                    break;
                }
            }
        }
        return lines;
    }

    // Finds the key and signs 32 bytes with it.
    core::Result<Bytes> signOnce(SignerSession &token) {
        auto found = token.findPrivateKeyForCert(Bytes{0x01});
        if (found.isFailure()) return found.exception();
        return token.sign(found.value().handle, Bytes(32, 0x11), CKM_ECDSA);
    }

    testing::DiagnosticCapture diagnostics;
    std::unique_ptr<TokenSessionService> service;
    CK_OBJECT_HANDLE key = 0;
    const core::SecureString pin{"1234"};
};

TEST_F(TokenSessionServiceTest, AnOperationLogsInWorksAndLogsOutOnEveryPath) {
    auto signature = service->withLoggedInSession(1, pin, [&](SignerSession &token) { return signOnce(token); });
    ASSERT_TRUE(signature.isSuccess()) << signature.exception().message();
    EXPECT_THAT(calls({"C_OpenSession", "C_Login", "C_Sign ", "C_Logout", "C_Close"}),
                ElementsAre("C_OpenSession slot=1 h=1", "C_Login h=1", "C_Sign len=32", "C_Sign len=32", "C_Logout h=1",
                            "C_CloseSession h=1"));
    EXPECT_EQ(fault::openSessions(), 0u);

    // Work that fails, and work that throws, leave the token logged out and no session open.
    fault::setResult("C_SignInit", 0, CKR_KEY_FUNCTION_NOT_PERMITTED);
    auto refused = service->withLoggedInSession(1, pin, [&](SignerSession &token) { return signOnce(token); });
    EXPECT_EQ(refused.exception().message(), "C_SignInit failed: 0x68");
    EXPECT_THROW(service->withLoggedInSession(
                     1, pin, [](SignerSession &) -> core::Result<int> { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
    EXPECT_EQ(fault::callCount("C_Logout"), 3u);
    EXPECT_EQ(fault::callCount("C_CloseSession"), 3u);
    EXPECT_EQ(fault::openSessions(), 0u);

    // A wrong PIN: the work never runs.
    fault::setResult("C_Login", 0, CKR_PIN_INCORRECT);
    bool ran = false;
    const auto wrong = service->withLoggedInSession(1, pin, [&](SignerSession &) {
        ran = true;
        return core::Result<int>(1);
    });
    EXPECT_EQ(wrong.exception().message(), "Incorrect PIN");
    EXPECT_FALSE(ran);
    EXPECT_EQ(fault::openSessions(), 0u);
}

TEST_F(TokenSessionServiceTest, APinGivenIsCheckedEvenWhenTheTokenIsLoggedInAlready) {
    // Another session of the token is logged in: the module answers "already logged in".
    fault::setResult("C_Login", 1, CKR_USER_ALREADY_LOGGED_IN);
    fault::setResult("C_Login", 2, CKR_PIN_INCORRECT);
    const auto r = service->withLoggedInSession(1, core::SecureString("0000"),
                                                [&](SignerSession &token) { return signOnce(token); });
    EXPECT_EQ(r.exception().message(), "Incorrect PIN");
    EXPECT_EQ(fault::callCount("C_Sign"), 0u);
}

TEST_F(TokenSessionServiceTest, OneTokenServesOneOperationAtATime) {
    // Two front ends sign on the same token at once; a slow token makes them overlap.
    fault::setDelay("C_Sign", 20);
    auto run = [&] {
        for (int i = 0; i < 3; ++i) {
            auto r = service->withLoggedInSession(1, pin, [&](SignerSession &token) { return signOnce(token); });
            EXPECT_TRUE(r.isSuccess());
        }
    };
    std::thread window(run);
    std::thread bridge(run);
    window.join();
    bridge.join();

    // Between a login and its logout, no other session logs in or out.
    const auto log = calls({"C_Login", "C_Logout"});
    ASSERT_EQ(log.size(), 12u);
    for (std::size_t i = 0; i < log.size(); i += 2) {
        const auto handle = log[i].substr(std::string("C_Login ").size());
        EXPECT_EQ(log[i + 1], "C_Logout " + handle) << ::testing::PrintToString(log);
    }
}

// Wrong PINs from web pages arrive at once: the counter is read under the token's lock before each
// login, so a page's PIN is never tried once a try was wasted, nor one the person typed for a page
// at the last try. The window's own logins (any) may use every try.
TEST_F(TokenSessionServiceTest, WebLoginsStopBeforeTheCounterIsSpent) {
    struct Case {
        core::PinRisk risk;
        unsigned logins;
        int left;
    };
    for (const auto &c : {Case{core::PinRisk::notCountLow, 1, 2}, Case{core::PinRisk::notFinalTry, 2, 1},
                          Case{core::PinRisk::any, 3, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.risk));
        fault::reset();
        fault::setPinCounter(1, "1234", 3);
        fault::setDelay("C_Login", 30);
        std::vector<std::string> outcomes(3);
        std::vector<std::thread> pages;
        for (std::size_t i = 0; i < 3; ++i) {
            pages.emplace_back([&, i] {
                const auto r = service->withLoggedInSession(1, core::SecureString("0000"), c.risk,
                                                            [&](SignerSession &) { return core::Result<int>(0); });
                outcomes[i] = r.isFailure() ? r.exception().message() : "signed";
            });
        }
        for (auto &t : pages) t.join();
        EXPECT_EQ(fault::callCount("C_Login"), c.logins);
        EXPECT_EQ(fault::pinTriesLeft(1), c.left);
        const auto refusals = std::count_if(outcomes.begin(), outcomes.end(), [](const std::string &m) {
            return m == core::render("pinCountLowWeb", core::Language::en) ||
                   m == core::render("pinNearlyLockedWeb", core::Language::en);
        });
        EXPECT_EQ(refusals, static_cast<long>(3 - c.logins)) << ::testing::PrintToString(outcomes);
    }
}

TEST_F(TokenSessionServiceTest, PinPadTokenLogsInWithoutAPinFromUs) {
    fault::setTokenFlags(1, CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH);
    fault::setAlwaysAuthenticate(key);
    const auto r =
        service->withLoggedInSession(1, core::SecureString(), [&](SignerSession &token) { return signOnce(token); });
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    EXPECT_THAT(calls({"C_Login"}), ElementsAre("C_Login h=1 no-pin", "C_Login h=1 context no-pin"));
}

TEST_F(TokenSessionServiceTest, KeyThatAsksForThePinPerSignatureGetsItWithTheSamePin) {
    fault::setAlwaysAuthenticate(key);
    const auto r = service->withLoggedInSession(1, pin, [&](SignerSession &token) -> core::Result<int> {
        for (int i = 0; i < 2; ++i) {  // a batch: one login, a context login per signature
            if (auto s = signOnce(token); s.isFailure()) return s.exception();
        }
        return 2;
    });
    ASSERT_TRUE(r.isSuccess()) << r.exception().message();
    EXPECT_THAT(calls({"C_Login"}), ElementsAre("C_Login h=1", "C_Login h=1 context", "C_Login h=1 context"));
    EXPECT_EQ(fault::lastPin(), (Bytes{'1', '2', '3', '4'}));
}

TEST_F(TokenSessionServiceTest, TokenPulledOutBetweenLoginAndSigningFailsCleanly) {
    const auto r = service->withLoggedInSession(1, pin, [&](SignerSession &token) -> core::Result<Bytes> {
        auto found = token.findPrivateKeyForCert(Bytes{0x01});
        if (found.isFailure()) return found.exception();
        fault::removeToken(1);
        return token.sign(found.value().handle, Bytes(32, 0x11), CKM_ECDSA);
    });
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().message(), "C_SignInit failed: 0x32");
    EXPECT_EQ(fault::openSessions(), 0u);
    EXPECT_TRUE(service->library()->sessionSlots().empty());
    // The other token of the module goes on working.
    EXPECT_TRUE(
        service->withLoggedInSession(2, pin, [&](SignerSession &) { return core::Result<int>(0); }).isSuccess());
}

}  // namespace
}  // namespace tavrel::pkcs11
