// The road `tavrel` takes from its arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// This search is looser than decideRunMode() in one way and narrower in another: "x--nmhy" counts
// because it contains "--nmh", whereas "/nmh" does not count here though it does there.
TEST(RunMode, TheRawCommandLineIsSearchedAsOneText) {
    EXPECT_TRUE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "x--nmhy"})));
    EXPECT_TRUE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "chrome-extension://id/"})));
    EXPECT_FALSE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "/nmh"})));
    EXPECT_FALSE(rawCommandLineRequestsNmh(joinCommandLine({"/opt/tavrel/tavrel", "--minimized"})));
    EXPECT_EQ(bracketedList({"a", "b c"}), "[a, b c]");
    EXPECT_EQ(bracketedList({}), "[]");
}

}  // namespace
}  // namespace tavrel::host

namespace tavrel::platform {
namespace {

// Start at login on Linux: an XDG autostart entry that starts the program without arguments.
TEST(LaunchAtStartup, TheAutostartEntryIsWrittenAndRemoved) {
    // With XDG_CONFIG_HOME pointing here, the entry stays out of the user's own autostart folder.
    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const auto entry = launchAtStartupEntry("Tavrel");
    EXPECT_EQ(entry, config.path() / "autostart" / "Tavrel.desktop");

    ASSERT_TRUE(applyLaunchAtStartup(true, "Tavrel", "/opt/Tavrel Agent/tavrel"));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\n"), std::string::npos);
    // The space in the path makes the quotes necessary, as a launcher would otherwise split it
    // into "/opt/Tavrel" and an argument. The newlines on both sides show that no arguments
    // follow.
    EXPECT_NE(text.str().find("\nExec=\"/opt/Tavrel Agent/tavrel\"\n"), std::string::npos);

    EXPECT_TRUE(applyLaunchAtStartup(false, "Tavrel", "/opt/Tavrel Agent/tavrel"));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(applyLaunchAtStartup(false, "Tavrel", "/opt/Tavrel Agent/tavrel")) << "removing twice is fine";
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(DesktopInstance, OneHolderOfTheLockAtATime) {
    test::TempDir folder;
    // The "run" folder does not exist yet, so the first call has to create it.
    const auto lock = folder.path() / "run" / "tavrel-desktop.lock";
    // The result is not stored, yet the second call must be refused: the lock outlives the
    // returned value.
    EXPECT_TRUE(acquireDesktopInstance(lock));
    // flock locks belong to the open file: a second open in this process is refused as another
    // process would be.
    EXPECT_FALSE(acquireDesktopInstance(lock));
}

}  // namespace
}  // namespace tavrel::platform
