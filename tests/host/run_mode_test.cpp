// The road `tavrel` takes from its arguments, and the native-messaging answers it gives today.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/native_messaging.hpp"
#include "host/run_mode.hpp"
#include "platform/desktop_instance.hpp"
#include "platform/launch_at_startup.hpp"
#include "support/test_support.hpp"

namespace tavrel::host {
namespace {

TEST(RunMode, ArgumentsChooseTheRoad) {
    struct Case {
        std::vector<std::string> arguments;
        bool nativeMessaging;
        bool minimized;
    };
    const Case cases[] = {
        {{"--nmh"}, true, false},
        {{"/nmh"}, true, false},
        {{"chrome-extension://abcdefghijklmnop/"}, true, false},
        {{"moz-extension://1234/"}, true, false},
        {{"--parent-window=0"}, true, false},
        {{"--minimized"}, false, true},
        {{"/minimized"}, false, true},
        {{}, false, false},
        {{"--NMH"}, false, false},   // compared case-sensitively
        {{"x--nmh"}, false, false},  // and whole
        {{"see chrome-extension://x/"}, false, false},
    };
    for (const auto &c : cases) {
        const auto mode = decideRunMode(c.arguments);
        EXPECT_EQ(mode.nativeMessaging(), c.nativeMessaging) << bracketedList(c.arguments);
        EXPECT_EQ(mode.startMinimized, c.minimized) << bracketedList(c.arguments);
    }
}

TEST(RunMode, TheRawCommandLineIsSearchedAsOneText) {
    EXPECT_TRUE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "x--nmhy"})));
    EXPECT_TRUE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "chrome-extension://id/"})));
    EXPECT_FALSE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "/nmh"})));
    EXPECT_FALSE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "--minimized"})));
    EXPECT_EQ(bracketedList({"a", "b c"}), "[a, b c]");
    EXPECT_EQ(bracketedList({}), "[]");
}

TEST(NativeMessaging, RepliesEchoTheRequestAndBadInputIsAnswered) {
    auto ping = nlohmann::json::parse(answerNativeMessage(R"({"type":"PING","requestId":"r1"})"));
    EXPECT_EQ(ping["success"], true);
    EXPECT_EQ(ping["message"], "pong");
    EXPECT_EQ(ping["data"]["host"], "tavrel");
    EXPECT_EQ(ping["requestId"], "r1");
    EXPECT_EQ(ping["type"], "PING");

    auto sign = nlohmann::json::parse(answerNativeMessage(R"({"type":"SIGN_REQUEST"})"));
    EXPECT_EQ(sign["success"], false);
    EXPECT_EQ(sign["message"], "Native messaging signing is disabled; use the HTTP bridge.");

    auto none = nlohmann::json::parse(answerNativeMessage(R"({"requestId":"r2"})"));
    EXPECT_EQ(none["message"], "Unknown request type: null");
    EXPECT_FALSE(none.contains("type"));

    for (const char *bad : {"", "[1,2]", "{\"type\":", "\xff\xfe"}) {
        auto reply = nlohmann::json::parse(answerNativeMessage(bad));
        EXPECT_EQ(reply["success"], false) << bad;
        EXPECT_TRUE(reply["message"].get<std::string>().starts_with("Invalid JSON request: ")) << bad;
        EXPECT_FALSE(reply.contains("requestId"));
    }
}

TEST(NativeMessaging, FramesAreServedUntilInputEndsOrAFrameIsTooLong) {
    std::string input = frameNativeMessage(R"({"type":"PING"})") + frameNativeMessage("");
    std::uint32_t tooLong = kMaxNativeMessage + 1;
    std::string oversized(sizeof(tooLong), '\0');
    std::memcpy(oversized.data(), &tooLong, sizeof(tooLong));
    input += oversized + frameNativeMessage(R"({"type":"PING"})");  // never read: the host has stopped

    std::size_t at = 0;
    std::vector<std::string> replies;
    serveNativeMessages(
        [&](std::size_t n) -> std::optional<std::string> {
            if (input.size() - at < n) return std::nullopt;
            auto part = input.substr(at, n);
            at += n;
            return part;
        },
        [&](std::string_view frame) {
            std::uint32_t length = 0;
            std::memcpy(&length, frame.data(), sizeof(length));
            EXPECT_EQ(length, frame.size() - sizeof(length));
            replies.emplace_back(frame.substr(sizeof(length)));
            return true;
        });
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(replies[0].find("pong"), std::string::npos);
    EXPECT_NE(replies[1].find("Invalid JSON request"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::host

namespace tavrel::platform {
namespace {

// Start at login on Linux: an XDG autostart entry that starts the program without arguments.
TEST(LaunchAtStartup, TheAutostartEntryIsWrittenAndRemoved) {
    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const auto entry = launchAtStartupEntry("Tavrel");
    EXPECT_EQ(entry, config.path() / "autostart" / "Tavrel.desktop");

    ASSERT_TRUE(applyLaunchAtStartup(true, "Tavrel", "/opt/Tavrel Agent/tavrel"));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nExec=\"/opt/Tavrel Agent/tavrel\"\n"), std::string::npos);

    EXPECT_TRUE(applyLaunchAtStartup(false, "Tavrel", "/opt/Tavrel Agent/tavrel"));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(applyLaunchAtStartup(false, "Tavrel", "/opt/Tavrel Agent/tavrel")) << "removing twice is fine";
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(DesktopInstance, OneHolderOfTheLockAtATime) {
    test::TempDir folder;
    const auto lock = folder.path() / "run" / "tavrel-desktop.lock";
    EXPECT_TRUE(acquireDesktopInstance(lock));
    // flock locks belong to the open file: a second open in this process is refused as another
    // process would be.
    EXPECT_FALSE(acquireDesktopInstance(lock));
}

}  // namespace
}  // namespace tavrel::platform
