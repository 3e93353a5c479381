// Pkcs11Library against the fault-injecting module: loading and its refusals, slots and token
// text, sessions, object search, key lookup and signing, including the paths no real token
// shows on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/encoding.hpp"
#include "fault_module.hpp"
#include "pkcs11/pkcs11_library.hpp"
#include "pkcs11/token_text.hpp"
#include "pkcs11_test_util.hpp"
#include "support/test_support.hpp"

namespace tavrel::pkcs11 {
namespace {

namespace fault = test::fault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = core::Bytes;

class LibraryTest : public ::testing::Test {
protected:
    // The module's state is shared by the whole process. Resetting it before each test makes
    // scripted call numbers count from 1, so a result set for call 2 hits the second call of that
    // test.
    void SetUp() override { fault::reset(); }

    // Loads on first use, so a test can script the module before C_Initialize runs, and later
    // calls add no further C_Initialize to the counts. It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    Pkcs11Library &loaded() {
        if (library->isLoaded()) return *library;
        auto r = library->load(fault::modulePath());
        EXPECT_TRUE(r.isSuccess()) << (r.isFailure() ? r.exception().message() : "");
        return *library;
    }
    // The session is moved out to the caller, whose scope then decides when it is closed. A local
    // session in a test body ends before the fixture's library is destroyed.
    Pkcs11Session session(CK_SLOT_ID slot = 1) {
        auto s = loaded().openSession(slot);
        EXPECT_TRUE(s.isSuccess());
        return std::move(s).value();
    }

    // Declared before the library and therefore destroyed after it, so the capture still exists
    // while the library is torn down.
    testing::DiagnosticCapture diagnostics;
    std::shared_ptr<Pkcs11Library> library = std::make_shared<Pkcs11Library>();
    test::TempDir dir;
};

// Turns either outcome into text, so one EXPECT_EQ checks both that a call failed and why. An
// unexpected success shows up as "(success)" in the mismatch.
std::string failureOf(const core::VoidResult &r) {
    return r.isFailure() ? r.exception().message() : "(success)";
}

// A PE image header: "MZ", the PE offset at 60, "PE\0\0" and the machine field.
std::string peImage(unsigned machine) {
    std::string b(512, '\0');
    b[0] = 'M', b[1] = 'Z';
    // The value at offset 60 says where the PE signature starts. 0x80 must agree with the index
    // used for 'P' and 'E' below, and the machine field follows the four signature bytes at 0x84.
    b[60] = static_cast<char>(0x80);
    b[0x80] = 'P', b[0x81] = 'E';
    // The machine is stored low byte first: 0x14C puts 0x4C at 0x84 and 0x01 at 0x85.
    b[0x84] = static_cast<char>(machine & 0xFF), b[0x85] = static_cast<char>(machine >> 8);
    return b;
}

// An ELF header of the given class and machine (little-endian).
std::string elfImage(unsigned char elfClass, unsigned machine) {
    std::string b(64, '\0');
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = static_cast<char>(elfClass), b[5] = 1, b[6] = 1;
    b[16] = 3;  // ET_DYN
    // Little-endian again: machine 183 is 0xB7, so offset 18 gets 0xB7 and offset 19 gets 0.
    b[18] = static_cast<char>(machine & 0xFF), b[19] = static_cast<char>(machine >> 8);
    return b;
}

TEST_F(LibraryTest, LoadRefusesBadModulesWithTheirMessages) {
    const auto text = dir / "notes.so";
    test::writeFile(text, "this is not a module\n");
    const auto pe32 = dir / "akisp11.dll";
    test::writeFile(pe32, peImage(0x14C));
    const auto arm = dir / "libarm.so";
    test::writeFile(arm, elfImage(2, 183));
    // A folder with a module's name exists on disk but is no file, so it must get the "not found"
    // message rather than a loader error.
    std::filesystem::create_directories(dir / "folder.so");

#ifdef _WIN32
    const std::string pe32Named = "x86 (32-bit)";  // a DLL is what this platform loads
#else
    const std::string pe32Named = "a Windows DLL (x86 (32-bit))";
#endif
    // Exact comparison is for messages that are fixed to the end. The others go on with text that
    // depends on the system or the path, so only their start is compared.
    struct Case {
        std::string path;
        std::string expected;  // prefix, or the whole message when `exact`
        bool exact;
    };
    // The blank path is quoted with its three spaces, so the message shows what the caller passed
    // and not the trimmed form that load() works with.
    const std::vector<Case> cases = {
        {"", "PKCS#11 driver file not found at \"\". Verify the path is correct and the app has permission to read it.",
         true},
        {"   ", "PKCS#11 driver file not found at \"   \". Verify", false},
        {(dir / "missing.so").string(), "PKCS#11 driver file not found at \"" + (dir / "missing.so").string() + "\"",
         false},
        {(dir / "folder.so").string(), "PKCS#11 driver file not found at", false},
        {text.string(), "Failed to load PKCS#11 driver \"" + text.string() + "\": ", false},
        {pe32.string(),
         "PKCS#11 driver architecture mismatch. The file at " + pe32.string() + " is " + pe32Named +
             " but this process is x86_64. Pick the x86_64 driver instead (",
         false},
#ifdef _WIN32
        // Windows loads only PE files: an ELF module is no DLL at all, whatever its machine.
        {arm.string(), "Failed to load PKCS#11 driver \"" + arm.string() + "\": ", false},
#else
        {arm.string(),
         "PKCS#11 driver architecture mismatch. The file at " + arm.string() + " is arm64 but this process is x86_64.",
         false},
#endif
        {NO_EXPORTS_MODULE, "Failed to load PKCS#11 library: the module does not export C_Initialize", true},
    };
    for (const auto &c : cases) {
        // A new instance for each case keeps one refusal from affecting the next.
        Pkcs11Library fresh;
        const auto r = fresh.load(c.path);
        // ASSERT rather than EXPECT, because the lines below read the exception, which exists only
        // on failure.
        ASSERT_TRUE(r.isFailure()) << c.path;
        EXPECT_EQ(r.exception().kind(), core::AppException::Kind::crypto);
        if (c.exact) {
            EXPECT_EQ(r.exception().message(), c.expected);
        } else {
            EXPECT_THAT(r.exception().message(), ::testing::StartsWith(c.expected));
        }
        // A refused load must leave the instance in its unloaded state, in which other calls
        // answer with their own error instead of reaching into a module.
        EXPECT_FALSE(fresh.isLoaded());
        EXPECT_EQ(fresh.getSlots().exception().message(), "PKCS#11 library not loaded");
    }
    // Every refusal above came before the fault module was initialized, so its counter is still at
    // zero.
    EXPECT_EQ(fault::callCount("C_Initialize"), 0u);
    // The loader's advice names the file as this platform does.
    Pkcs11Library plain;
#ifdef _WIN32
    const std::string advice = "Common causes: the DLL is the wrong architecture (32-bit DLL in a 64-bit app";
#else
    const std::string advice = "Common causes: the module is the wrong architecture (32-bit module in a 64-bit app";
#endif
    const auto refused = plain.load(text.string()).exception().message();
    EXPECT_THAT(refused, HasSubstr(advice));
    EXPECT_THAT(refused, Not(HasSubstr("%1")));  // a system message's insert is filled in
}

TEST_F(LibraryTest, LoadTrimsThePathFollowsLinksAndPrintsTheAbi) {
#ifdef _WIN32
    // A symbolic link needs a privilege on Windows (and Wine makes none): the module's own path.
    const auto link = std::filesystem::path(fault::modulePath());
#else
    const auto link = dir / "token-module.so";
    std::filesystem::create_symlink(fault::modulePath(), link);
#endif
    // Two leading spaces and a trailing space and tab surround the path. Without trimming, no such
    // file would be found.
    ASSERT_TRUE(library->load("  " + link.string() + " \t").isSuccess());
    EXPECT_TRUE(library->isLoaded());
    // The message has to name the file behind the link, so the expected text is built from the
    // module's own path and not from the link.
    const std::string target = std::filesystem::path(fault::modulePath()).lexically_normal().string();
    // The two sizes show the structure layout the library was built with. On 64-bit Linux they are
    // 8 for CK_ULONG and 24 for CK_ATTRIBUTE, which is three 8-byte fields.
    EXPECT_TRUE(diagnostics.has("[PKCS11] library initialized from " + target +
                                ", ulongSize=" + std::to_string(sizeof(CK_ULONG)) +
                                " entrySize=" + std::to_string(sizeof(CK_ATTRIBUTE))))
        << ::testing::PrintToString(diagnostics.lines());
}

TEST_F(LibraryTest, InitializeResults) {
    // The second argument is the number of the call that gets the result. A module that some other
    // code in the process has already initialized is usable, so this code counts as success on
    // load and on reinitialize.
    fault::setResult("C_Initialize", 1, CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_TRUE(library->load(fault::modulePath()).isSuccess());
    fault::setResult("C_Initialize", 2, CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_TRUE(library->reinitialize().isSuccess());
    EXPECT_TRUE(diagnostics.has("[PKCS11] library reinitialized"));
    fault::setResult("C_Initialize", 3, CKR_DEVICE_ERROR);
    EXPECT_EQ(failureOf(library->reinitialize()), "C_Initialize failed: 0x30");
    // A failed reinitialize leaves the library unloaded, since the old initialization has ended
    // and no new one took its place.
    EXPECT_FALSE(library->isLoaded());

    Pkcs11Library other;
    // The module counts calls across library instances. Three C_Initialize calls were made through
    // the first one, so this instance makes the fourth.
    fault::setResult("C_Initialize", 4, CKR_GENERAL_ERROR);
    EXPECT_EQ(failureOf(other.load(fault::modulePath())), "C_Initialize failed: 0x5");
}

TEST_F(LibraryTest, SlotListHandlesEmptyFailingAndRacingModules) {
    // Set before loaded() runs, so the module reports no slot from the start. An empty list is a
    // success with no entries, not an error.
    fault::setSlots({});
    EXPECT_TRUE(loaded().getSlots().value().empty());

    fault::setSlots({3, 7, 9});
    // The empty list above asked for no token info, so call 1 belongs to slot 3 and call 2 to slot
    // 7.
    fault::setResult("C_GetTokenInfo", 2, CKR_DEVICE_ERROR);  // slot 7 drops out silently
    auto slots = library->getSlots();
    ASSERT_TRUE(slots.isSuccess());
    ASSERT_EQ(slots.value().size(), 2u);
    EXPECT_EQ(slots.value()[0].slotId, 3u);
    EXPECT_EQ(slots.value()[1].slotId, 9u);
    EXPECT_EQ(slots.value()[0].label, "Fault Token");
    EXPECT_EQ(slots.value()[0].serialNumber, "FAULT-3");

    // A token plugged in between the two calls.
    fault::setResult("C_GetSlotList", 5, CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(library->getSlots().exception().message(), "C_GetSlotList failed: 0x150");
    // Call 6 is the count query of the next listing, which has a message of its own so that the
    // two steps can be told apart.
    fault::setResult("C_GetSlotList", 6, CKR_DEVICE_REMOVED);
    EXPECT_EQ(library->getSlots().exception().message(), "C_GetSlotList count failed: 0x32");
}

TEST(TokenText, DecodesUtf8Latin5AndPadding) {
    // Builds a fixed-width token field: text first, then filled up to the width with spaces or
    // another pad byte.
    auto padded = [](Bytes b, std::size_t width, std::uint8_t pad = ' ') {
        b.resize(width, pad);
        return b;
    };
    const std::string akis = "AK\xC4\xB0S";  // AKİS in UTF-8
    // 0xDD is İ in Latin-5 but no valid UTF-8 here, so it takes the fallback, while 0xC4 0xB0 is
    // read as UTF-8. Both give the same text. Fields of only 0xFF or only zero bytes come out
    // empty, and a zero byte followed by a space inside the text leaves one space.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {padded({'A', 'K', 0xDD, 'S'}, 32), akis},
        {padded({'A', 'K', 0xC4, 0xB0, 'S'}, 32), akis},
        {Bytes(32, 0xFF), ""},
        {Bytes(16, 0x00), ""},
        {padded({'S', 'N', '1', '2'}, 16, 0x00), "SN12"},
        {padded({0xDE, 'i', 'r', 'k', 'e', 't', 0x00, ' ', 0xF0}, 32),
         "\xC5\x9E"
         "irket \xC4\x9F"},
        {padded({'E', '-', 0xDD, 'M', 'Z', 'A', '\t'}, 32), "E-\xC4\xB0MZA"},
        // Broken UTF-8 (a lead byte without its continuation) falls back to Latin-5.
        {padded({'T', 0xC4, 'R'}, 16), "T\xC3\x84R"},
    };
    for (const auto &[bytes, expected] : cases) {
        EXPECT_EQ(decodeTokenText(bytes), expected) << crypto::toHexLower(bytes);
    }
    // Object labels follow another rule than token fields: a bad byte becomes U+FFFD and there is
    // no Latin-5 fallback. The trailing space is still removed.
    EXPECT_EQ(decodeLabel(Bytes{'k', 'e', 'y', 0xFF, ' '}), "key\xEF\xBF\xBD");
}

TEST_F(LibraryTest, TokenFieldsComeFromTheModulesBytes) {
    Bytes label{'A', 'K', 0xDD, 'S'};
    label.resize(32, ' ');
    // The second argument selects the field. The expectations below show 0 as the label, 1 as the
    // manufacturer and 2 as the model.
    fault::setTokenField(1, 0, label);
    fault::setTokenField(1, 1, Bytes(32, 0xFF));
    fault::setTokenField(1, 2, {'A', 'K', 'I', 'S', ' ', 'v', '2'});
    auto slots = loaded().getSlots();
    ASSERT_EQ(slots.value().size(), 1u);
    EXPECT_EQ(slots.value()[0].label, "AK\xC4\xB0S");
    EXPECT_EQ(slots.value()[0].manufacturerId, "");
    EXPECT_EQ(slots.value()[0].model, "AKIS v2");
}

TEST_F(LibraryTest, TokenFlagsComeFromTokenInfo) {
    struct Case {
        CK_FLAGS flags;
        Pkcs11SlotInfo expected;  // only the flag fields are compared
    };
    // Starts from a default Pkcs11SlotInfo and sets only the named fields. As all six flags are
    // compared, a flag that turns on by mistake fails the case as well.
    const auto with = [](auto setter) {
        Pkcs11SlotInfo info;
        setter(info);
        return info;
    };
    // Some token flags have no field of their own. Login required, user PIN initialized and SO PIN
    // locked are set in these cases and must change nothing in the expected result.
    const std::vector<Case> cases = {
        {0, Pkcs11SlotInfo{}},
        {CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED,
         with([](Pkcs11SlotInfo &i) { i.tokenInitialized = true; })},
        {CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH, with([](Pkcs11SlotInfo &i) {
             i.tokenInitialized = true;
             i.protectedAuthenticationPath = true;
         })},
        {CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, with([](Pkcs11SlotInfo &i) {
             i.userPinCountLow = true;
             i.userPinFinalTry = true;
         })},
        {CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED | CKF_SO_PIN_LOCKED, with([](Pkcs11SlotInfo &i) {
             i.userPinLocked = true;
             i.userPinToBeChanged = true;
         })},
    };
    for (const auto &c : cases) {
        // The library stays loaded through the loop, so this also shows that getSlots() asks the
        // module for the flags each time and keeps no earlier answer.
        fault::setTokenFlags(1, c.flags);
        auto slots = loaded().getSlots();
        ASSERT_EQ(slots.value().size(), 1u);
        const auto &got = slots.value()[0];
        EXPECT_EQ(got.tokenInitialized, c.expected.tokenInitialized) << c.flags;
        EXPECT_EQ(got.protectedAuthenticationPath, c.expected.protectedAuthenticationPath) << c.flags;
        EXPECT_EQ(got.userPinCountLow, c.expected.userPinCountLow) << c.flags;
        EXPECT_EQ(got.userPinFinalTry, c.expected.userPinFinalTry) << c.flags;
        EXPECT_EQ(got.userPinLocked, c.expected.userPinLocked) << c.flags;
        EXPECT_EQ(got.userPinToBeChanged, c.expected.userPinToBeChanged) << c.flags;
    }
}

TEST_F(LibraryTest, SessionsLoginLogoutAndClose) {
    auto s = session(4);
    EXPECT_FALSE(s.loggedIn());
    EXPECT_THAT(library->sessionSlots(), ElementsAre(4u));

    // The literal is split because '4' is a hex digit: written in one piece, "\xA74" would be read
    // as a single escape too large for a char.
    const core::SecureString pin(
        "12\xC3\xA7"
        "4");
    // login() returns the module's code itself, so a caller can tell a wrong PIN from other
    // failures.
    EXPECT_EQ(library->login(s, &pin), CKR_OK);
    EXPECT_TRUE(s.loggedIn());
    EXPECT_EQ(fault::lastPin(), (Bytes{'1', '2', 0xC3, 0xA7, '4'}));  // UTF-8, no terminator
    // A reader with a PIN pad gets no PIN from us at all.
    EXPECT_EQ(library->login(s, nullptr), CKR_OK);
    EXPECT_TRUE(fault::lastPinWasNull());

    // A token that says nobody is logged in has already reached the state logout wants, so this
    // counts as success and clears the flag.
    fault::setResult("C_Logout", 1, CKR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(library->logout(s).isSuccess());
    EXPECT_FALSE(s.loggedIn());
    // Calls 1 and 2 were the logins with the PIN and with the null pointer, so the wrong PIN falls
    // on call 3 and the next login succeeds.
    fault::setResult("C_Login", 3, CKR_PIN_INCORRECT);
    EXPECT_EQ(library->login(s, &pin), CKR_PIN_INCORRECT);
    EXPECT_FALSE(s.loggedIn());
    ASSERT_EQ(library->login(s, &pin), CKR_OK);
    fault::setResult("C_Logout", 2, CKR_DEVICE_ERROR);
    EXPECT_EQ(failureOf(library->logout(s)), "C_Logout failed: 0x30");
    // After a failed logout the token may still be logged in, so the session keeps saying so.
    EXPECT_TRUE(s.loggedIn());

    // Closing never logs out, which would end the login of every other session of the token;
    // the session is closed on our side even when the module refuses.
    fault::setResult("C_CloseSession", 1, CKR_DEVICE_ERROR);
    EXPECT_EQ(failureOf(s.close()), "C_CloseSession failed: 0x30");
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(library->sessionSlots().empty());
    EXPECT_EQ(fault::callLog().back(), "C_CloseSession h=1");
    // Both counted calls are the explicit logouts above. The session was still marked as logged in
    // when it was closed, and closing added no third.
    EXPECT_EQ(fault::callCount("C_Logout"), 2u);
}

TEST_F(LibraryTest, ASessionIsClosedOnceWhenItsOwnerLetsGo) {
    {
        auto a = session(1);
        auto moved = std::move(a);
        EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): a moved-from session closes nothing
        auto other = session(2);
        other = std::move(moved);  // the session assigned over is closed
        // The one close is that of the slot 2 session, which had to end before its object took
        // over the slot 1 session.
        EXPECT_EQ(fault::callCount("C_CloseSession"), 1u);
        EXPECT_EQ(fault::openSessions(), 1u);
        EXPECT_THAT(library->sessionSlots(), ElementsAre(1u));
    }
    // Three objects leave the block but only "other" still holds a session, so the count rises by
    // one, from 1 to 2.
    EXPECT_EQ(fault::callCount("C_CloseSession"), 2u);
    EXPECT_EQ(fault::openSessions(), 0u);
    EXPECT_TRUE(library->sessionSlots().empty());
}

TEST_F(LibraryTest, ReinitializeAndDisposeEndEverySessionRightBeforeFinalizing) {
    // Keeps only the calls that start or end something, so the order can be checked without the
    // calls in between. The "C_Close" prefix covers closing one session as well as all sessions of
    // a slot.
    const auto endings = [] {
        std::vector<std::string> lines;
        for (const auto &l : fault::callLog()) {
            if (l.starts_with("C_Close") || l.starts_with("C_Finalize") || l.starts_with("C_Initialize") ||
                l.starts_with("C_Logout")) {
                lines.push_back(l);
            }
        }
        return lines;
    };
    auto a = session(1);
    auto b = session(2);
    ASSERT_TRUE(library->reinitialize().isSuccess());
    EXPECT_TRUE(library->sessionSlots().empty());
    EXPECT_EQ(fault::openSessions(), 0u);
    // The first C_Initialize comes from loading. Sessions end once per slot, before C_Finalize,
    // with neither a C_Logout nor a close for the single sessions.
    EXPECT_THAT(endings(), ElementsAre("C_Initialize", "C_CloseAllSessions slot=1", "C_CloseAllSessions slot=2",
                                       "C_Finalize", "C_Initialize"));

    // A session of the earlier initialisation is not closed by its number, which the module may
    // have given to a new session since.
    auto c = library->openSession(1).value();
    // Closing the stale session reports success without calling the module. The open count below
    // stays at 1, which is the new session c.
    EXPECT_TRUE(a.close().isSuccess());
    EXPECT_EQ(fault::callCount("C_CloseSession"), 0u);
    EXPECT_EQ(fault::openSessions(), 1u);

    library->dispose();
    EXPECT_THAT(endings(), ElementsAre("C_Initialize", "C_CloseAllSessions slot=1", "C_CloseAllSessions slot=2",
                                       "C_Finalize", "C_Initialize", "C_CloseAllSessions slot=1", "C_Finalize"));
    EXPECT_FALSE(library->isLoaded());
    EXPECT_EQ(library->openSession(1).exception().message(), "PKCS#11 library not loaded");
    // The session object c outlives dispose(), so using it has to be refused by the library before
    // any call is made with its handle.
    EXPECT_EQ(library->findCertificates(c).exception().message(), "PKCS#11 library not loaded");
    // A disposed instance can load again.
    EXPECT_TRUE(library->load(fault::modulePath()).isSuccess());
}

// Gives n rising bytes starting at the seed and wrapping after 255: n = 3 and seed 0x40 give 40 41
// 42. Contents that differ by position expose truncated or shifted copies.
Bytes bytesOf(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    return b;
}

TEST_F(LibraryTest, ListsEveryCertificateInModuleOrderWhateverItsSize) {
    // The lengths run from 100 to 139, so every value differs from its neighbours and a result
    // paired with the wrong object is noticed.
    for (int i = 0; i < 40; ++i) {
        fault::addObject(CKO_CERTIFICATE, {static_cast<std::uint8_t>(i)}, bytesOf(100 + i, 1),
                         "cert " + std::to_string(i));
    }
    // A key placed between the certificates must not appear in the list, which is why 41 and not
    // 42 entries are expected.
    fault::addObject(CKO_PRIVATE_KEY, {1}, {}, "key");
    // A value of 9000 bytes and a label of 300 would be cut off by a small fixed buffer. This
    // object comes last and so gets index 40.
    const auto big = fault::addObject(CKO_CERTIFICATE, {0xAB}, bytesOf(9000, 7), std::string(300, 'L'));
    auto s = session();
    auto certs = library->findCertificates(s);
    ASSERT_TRUE(certs.isSuccess()) << certs.exception().message();
    ASSERT_EQ(certs.value().size(), 41u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(certs.value()[i].label, "cert " + std::to_string(i));
        EXPECT_EQ(certs.value()[i].value, bytesOf(100 + i, 1));
    }
    EXPECT_EQ(certs.value()[40].value, bytesOf(9000, 7));
    EXPECT_EQ(certs.value()[40].label, std::string(300, 'L'));
    EXPECT_TRUE(diagnostics.has("[PKCS11] C_FindObjectsInit OK with CKA_CLASS template"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] found 41 certificates"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] cert[40] handle=" + std::to_string(big) + " label=" + std::string(300, 'L') +
                                " valueLen=9000"));
    EXPECT_EQ(fault::callCount("C_FindObjectsFinal"), 1u);
}

TEST_F(LibraryTest, RefusedTemplateSearchFallsBackToAllObjects) {
    fault::refuseTemplateSearch(CKR_ATTRIBUTE_TYPE_INVALID);
    // Added before the certificate, so the search without a template meets a key first and has to
    // skip it by its class.
    const auto key = fault::addObject(CKO_PRIVATE_KEY, {1}, {}, "key");
    fault::addObject(CKO_CERTIFICATE, {1}, bytesOf(500, 3), "signing");
    auto s = session();
    auto certs = library->findCertificates(s);
    ASSERT_TRUE(certs.isSuccess());
    ASSERT_EQ(certs.value().size(), 1u);
    EXPECT_EQ(certs.value()[0].id, Bytes{1});
    EXPECT_TRUE(diagnostics.has("[PKCS11] C_FindObjectsInit with template failed: 0x12, trying no-template..."));
    EXPECT_TRUE(diagnostics.has("[PKCS11] no-template search found 2 objects total"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] trying object[0] handle=" + std::to_string(key)));
    EXPECT_TRUE(diagnostics.has("[PKCS11] object[0] not a certificate"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] certificate found: label=signing, valueLen=500"));
    EXPECT_TRUE(diagnostics.has("[PKCS11] found 1 certificates from 2 objects"));

    // Call number 0 is not tied to a single call. The first search already used calls 1 and 2, and
    // the error still reaches the attempt without a template in this one.
    fault::setResult("C_FindObjectsInit", 0, CKR_DEVICE_ERROR);
    EXPECT_EQ(library->findCertificates(s).exception().message(), "C_FindObjectsInit (no template) failed: 0x30");
}

TEST_F(LibraryTest, FailingSearchIsReportedAndFinalised) {
    fault::addObject(CKO_CERTIFICATE, {1}, bytesOf(50, 0), "c");
    auto s = session();
    fault::setResult("C_FindObjects", 1, CKR_DEVICE_ERROR);
    EXPECT_EQ(library->findCertificates(s).exception().message(), "C_FindObjects failed: 0x30");
    // The search has to be finalised on the error path too. PKCS#11 allows one active search per
    // session, so a search left open would make the next C_FindObjectsInit fail.
    EXPECT_EQ(fault::callCount("C_FindObjectsFinal"), 1u);
}

TEST_F(LibraryTest, PrivateKeyLookup) {
    auto s = session();
    // Having no key objects at all gets its own message, which points to the login, because
    // private keys are usually hidden until the user has logged in.
    EXPECT_EQ(library->findPrivateKeyForCert(s, Bytes{1}).exception().message(),
              "No private key objects visible on token. Ensure PIN login succeeded.");

    const auto only = fault::addObject(CKO_PRIVATE_KEY, {0x0A, 0x0B}, {}, "only key");
    // Strict template.
    EXPECT_EQ(library->findPrivateKeyForCert(s, Bytes{0x0A, 0x0B}).value().handle, only);
    EXPECT_TRUE(
        diagnostics.has("[PKCS11] private key matched by CKA_ID strict template, handle=" + std::to_string(only)));
    // An empty certificate id on a token with one key: the fallback, marked as only a candidate.
    const auto fallback = library->findPrivateKeyForCert(s, Bytes{});
    EXPECT_EQ(fallback.value().handle, only);
    // The caller can tell a guess from a match by byId: it is false here because no id was
    // compared.
    EXPECT_FALSE(fallback.value().byId);
    EXPECT_TRUE(diagnostics.has("[PKCS11] enumerated 1 private key object(s) on token"));
    EXPECT_TRUE(diagnostics.has("[PKCS11]   key handle=" + std::to_string(only) + " idHex=0a0b label=\"only key\""));
    EXPECT_TRUE(diagnostics.has("[PKCS11] only one private key on token, using handle=" + std::to_string(only) +
                                " as fallback"));

    // With two keys on the token the single-key fallback no longer applies, and an empty id fails
    // rather than picking one of them.
    fault::addObject(CKO_PRIVATE_KEY, {0x0C}, {}, "second");
    EXPECT_EQ(library->findPrivateKeyForCert(s, Bytes{}).exception().message(),
              "No matching private key found for this certificate");

    // A module that refuses the two-entry template still finds the key by comparing ids.
    fault::reset();
    fault::addObject(CKO_PRIVATE_KEY, {0x0A}, {}, "a");
    const auto c = fault::addObject(CKO_PRIVATE_KEY, {0x0C}, {}, "c");
    auto s2 = session();
    // The counter is read instead of assumed, so the refusal hits exactly the next
    // C_FindObjectsInit, the one with the id template. The search that follows it works normally.
    const auto initCalls = fault::callCount("C_FindObjectsInit");
    fault::setResult("C_FindObjectsInit", initCalls + 1, CKR_TEMPLATE_INCONSISTENT);
    // The wanted key is the second on the token, so taking the first one found would fail this
    // check.
    EXPECT_EQ(library->findPrivateKeyForCert(s2, Bytes{0x0C}).value().handle, c);
    EXPECT_TRUE(diagnostics.has("[PKCS11] C_FindObjectsInit (priv by CKA_ID) failed: 0xd1"));
    EXPECT_TRUE(
        diagnostics.has("[PKCS11] private key matched by exact CKA_ID byte compare, handle=" + std::to_string(c)));
}

TEST_F(LibraryTest, SignReturnsTheModulesBytesUnchanged) {
    const Bytes raw = bytesOf(64, 0x40);  // r||s of a P-256 key
    // The 64 bytes are r and s of 32 bytes each. The library must hand them on as they are and not
    // wrap them in DER.
    fault::setSignatureOutput(raw);
    auto s = session();
    const Bytes hash = bytesOf(32, 0x11);
    auto signature = library->sign(s, 77, hash, CKM_ECDSA);
    ASSERT_TRUE(signature.isSuccess());
    EXPECT_EQ(signature.value(), raw);
    EXPECT_EQ(fault::lastSignedData(), hash);
    EXPECT_THAT(fault::callLog(), ::testing::Contains("C_SignInit mech=0x1041 key=77"));

    struct Case {
        const char *function;
        unsigned long call;
        std::string message;
    };
    // The signature above used C_SignInit 1 and C_Sign 1 and 2, for the length and then the bytes.
    // Case one stops at C_SignInit 2, case two at its length query, C_Sign 3, and case three gets
    // its length with call 4 and fails on call 5.
    for (const auto &c : std::vector<Case>{{"C_SignInit", 2, "C_SignInit failed: 0x68"},
                                           {"C_Sign", 3, "C_Sign (get length) failed: 0x68"},
                                           {"C_Sign", 5, "C_Sign failed: 0x68"}}) {
        fault::setResult(c.function, c.call, CKR_KEY_FUNCTION_NOT_PERMITTED);
        auto r = library->sign(s, 77, hash, CKM_RSA_PKCS);
        ASSERT_TRUE(r.isFailure()) << c.message;
        EXPECT_EQ(r.exception().message(), c.message);
        // Failures while signing carry the kind "signing", where a refused load carries "crypto",
        // so callers can tell them apart without reading the text.
        EXPECT_EQ(r.exception().kind(), core::AppException::Kind::signing);
    }
}

TEST_F(LibraryTest, AKeyThatAsksForThePinPerSignatureGetsAContextLogin) {
    const auto qualified = fault::addObject(CKO_PRIVATE_KEY, {1}, {}, "qualified");
    fault::setAlwaysAuthenticate(qualified);
    const auto plain = fault::addObject(CKO_PRIVATE_KEY, {2}, {}, "plain");
    auto s = session();
    const core::SecureString pin("1234");
    int asked = 0;
    // The callback holds references to the session, the PIN and the counter, so it must not
    // outlive this test body. sign() decides whether to call it, and the counter records how often
    // it did.
    const Pkcs11Library::ContextLogin contextLogin = [&] {
        ++asked;
        return library->contextLogin(s, &pin);
    };
    const Bytes hash = bytesOf(32, 1);

    ASSERT_TRUE(library->sign(s, qualified, hash, CKM_ECDSA, contextLogin).isSuccess());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fault::lastPin(), (Bytes{'1', '2', '3', '4'}));
    const auto log = fault::callLog();
    // Looks only at the log from C_SignInit onwards. The login has to fall between C_SignInit and
    // the first C_Sign, because PKCS#11 ties a context login to the operation already started.
    const auto init = std::find(log.begin(), log.end(), "C_SignInit mech=0x1041 key=" + std::to_string(qualified));
    ASSERT_NE(init, log.end());
    EXPECT_THAT(
        std::vector<std::string>(init, log.end()),
        ElementsAre(::testing::StartsWith("C_SignInit"), "C_Login h=1 context", "C_Sign len=32", "C_Sign len=32"));

    // Context logins are counted under their own name, so call 2 is the second login for a
    // signature. The wrong PIN is reported with the kind "pin" and not as a signing failure.
    fault::setResult("C_Login context", 2, CKR_PIN_INCORRECT);
    const auto wrong = library->sign(s, qualified, hash, CKM_ECDSA, contextLogin);
    EXPECT_EQ(wrong.exception().message(), "Incorrect PIN");
    EXPECT_EQ(wrong.exception().kind(), core::AppException::Kind::pin);
    // Without its login such a key signs nothing.
    EXPECT_EQ(library->sign(s, qualified, hash, CKM_ECDSA).exception().message(), "C_Sign (get length) failed: 0x101");

    // The callback is passed here too, but the key does not demand a login for each signature, so
    // it stays unused.
    ASSERT_TRUE(library->sign(s, plain, hash, CKM_ECDSA, contextLogin).isSuccess());
    EXPECT_EQ(asked, 2);  // only the two signatures with the qualified key asked
}

}  // namespace
}  // namespace tavrel::pkcs11
