// The Windows side of the platform layer, run for real (under Wine here): the registry, named
// mutexes, the loader, the shell and the raw standard handles.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "bridge/browser_extension_detector.hpp"
#include "pkcs11/pkcs11_library.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_instance.hpp"
#include "platform/launch_at_startup.hpp"
#include "platform/native_library_arch.hpp"
#include "platform/nmh_registration.hpp"
#include "platform/shared_library.hpp"
#include "platform/support_folder.hpp"
#include "platform/update_script.hpp"
#include "support/test_support.hpp"

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables (in the C runtime and in the process block, which
// _wputenv_s both updates) for one test and puts them back afterwards.
class ScopedEnv {
public:
    void set(const wchar_t *name, const std::wstring &value) {
        const wchar_t *old = _wgetenv(name);
        saved_.emplace_back(name, old != nullptr ? old : L"");
        _wputenv_s(name, value.c_str());  // an empty value removes the variable
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) _wputenv_s(it->first.c_str(), it->second.c_str());
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

// A registry text value, or none when the key or value is missing.
std::optional<std::wstring> registryText(const std::wstring &key, const wchar_t *value) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(wcslen(text.c_str()));
    return text;
}

std::wstring wide(const std::string &ascii) {
    return {ascii.begin(), ascii.end()};
}

std::string unique(const char *stem) {
    return std::string(stem) + "-" + std::to_string(GetCurrentProcessId());
}

TEST(WindowsSupportFolder, AppDataThenUserProfileThenWorkingFolder) {
    struct Case {
        std::wstring appData, userProfile;
        fs::path expected;
    };
    const Case cases[] = {
        {L"C:\\Users\\ayse\\AppData\\Roaming", L"C:\\Users\\ayse", fs::path(L"C:\\Users\\ayse\\AppData\\Roaming")},
        {L"", L"C:\\Users\\ayse", fs::path(L"C:\\Users\\ayse")},
        {L"", L"", fs::path(".")},
    };
    for (const auto &c : cases) {
        ScopedEnv env;
        env.set(L"APPDATA", c.appData);
        env.set(L"USERPROFILE", c.userProfile);
        EXPECT_EQ(locateSupportFolder(), c.expected / "com.tavrel" / "tavrel") << fs::path(c.appData).string();
    }
}

// What a second program answers when it asks for the desktop claim: "acquired" or "refused".
std::string claimInAnotherProcess() {
    const auto out = test::runProcess({WINDOWS_PLATFORM_HELPER, "claim"}).out;
    return out.substr(0, out.find_first_of("\r\n"));
}

TEST(WindowsDesktopInstance, OneClaimPerUserUntilTheHolderEnds) {
    // Before this process claims, another process gets the claim, and loses it when it exits.
    EXPECT_EQ(claimInAnotherProcess(), "acquired");
    EXPECT_EQ(claimInAnotherProcess(), "acquired");
    ASSERT_TRUE(acquireDesktopInstance({}));
    EXPECT_EQ(claimInAnotherProcess(), "refused");
}

TEST(WindowsNmhStdio, BytesPassTheRawHandlesUnchanged) {
    // Line feeds, carriage returns, Ctrl-Z and NUL would be changed or end the input on a
    // text-mode stream; a length of 10 starts with the byte 0x0a.
    std::string message;
    for (const std::string &body : {std::string("\n\r\n\x1a\0x", 6), std::string(10, '\n'), std::string(70000, 'a')}) {
        const auto n = static_cast<std::uint32_t>(body.size());
        message += std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                               static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)} +
                   body;
    }
    const auto result = test::runProcess({WINDOWS_PLATFORM_HELPER, "echo"}, message);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.size(), message.size());
    EXPECT_TRUE(result.out == message);
}

TEST(WindowsNmhRegistration, EveryBrowserKeyNamesTheManifestAndGoesAway) {
    const std::string host = unique("com.tavrel.platform_test");
    const fs::path manifest = L"C:\\Program Files\\Tavrel\\nmh-manifest.json";
    const auto browsers = nmhBrowsers();
    ASSERT_EQ(browsers.size(), 5u);
    for (const auto &browser : browsers) {
        EXPECT_TRUE(browser.folder.empty()) << browser.name;
        const std::wstring key = wide(browser.registryKey + "\\" + host);
        ASSERT_TRUE(writeNmhRegistryKey(browser, host, manifest)) << browser.name;
        EXPECT_EQ(registryText(key, nullptr), manifest.wstring()) << browser.name;
        EXPECT_TRUE(deleteNmhRegistryKey(browser, host)) << browser.name;
        EXPECT_FALSE(registryText(key, nullptr).has_value()) << browser.name;
        EXPECT_FALSE(deleteNmhRegistryKey(browser, host)) << browser.name;
    }
}

TEST(WindowsLaunchAtStartup, RunValueQuotesTheExecutableAndIsRemoved) {
    const std::string name = unique("TavrelTest");
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const fs::path exe = L"C:\\Program Files\\Tavrel\\tavrel.exe";
    ASSERT_TRUE(applyLaunchAtStartup(true, name, exe));
    EXPECT_EQ(registryText(run, wide(name).c_str()), L"\"" + exe.wstring() + L"\"");
    EXPECT_TRUE(launchAtStartupEntry(name).empty());
    ASSERT_TRUE(applyLaunchAtStartup(false, name, exe));
    EXPECT_FALSE(registryText(run, wide(name).c_str()).has_value());
    EXPECT_TRUE(applyLaunchAtStartup(false, name, exe));  // nothing to remove is no failure
}

TEST(WindowsUpdateScript, StartsDetachedAndRuns) {
    test::TempDir dir;
    const fs::path marker = dir / "ran.txt";
    const fs::path script = dir / updateScriptFileName();
    EXPECT_EQ(updateScriptFileName(), "apply-update.cmd");
    test::writeFile(script, "@echo off\r\necho ran> \"" + marker.string() + "\"\r\n");
    ASSERT_FALSE(startUpdateScript(script));
    // The launcher does not wait for the script; give it time of its own. cmd makes the file
    // before it writes into it, so the wait is for the words.
    const auto written = [&] {
        std::error_code ec;
        return fs::file_size(marker, ec) >= 3 && !ec;
    };
    for (int i = 0; i < 300 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(test::readFile(marker).substr(0, 3), "ran");
}

// The smallest PE header the architecture check reads: "MZ", the header offset, "PE\0\0", machine.
void writePeHeader(const fs::path &file, unsigned machine) {
    std::string bytes(512, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = static_cast<char>(0x80);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    bytes[0x84] = static_cast<char>(machine & 0xff);
    bytes[0x85] = static_cast<char>(machine >> 8);
    test::writeFile(file, bytes);
}

// The signer's input is copied when it cannot be linked (another volume): every byte arrives,
// whatever a text-mode copy would change, and nothing that exists is overwritten.
TEST(WindowsFileCopy, ExactBytesIntoANewFileOnly) {
    test::TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 3 * 1024 * 1024 + 7; ++i) content += std::string("\r\n\x1a\0", 4) + char(i);
    test::writeFile(dir / "document.pdf", content);
    test::writeFile(dir / "taken.pdf", "already here");
    struct Case {
        const char *name;
        fs::path from;
        fs::path to;
        bool copies;
    };
    const Case cases[] = {
        {"a new file", dir / "document.pdf", dir / "copy.pdf", true},
        {"an existing file", dir / "document.pdf", dir / "taken.pdf", false},
        {"a missing source", dir / "missing.pdf", dir / "other.pdf", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = copyToNewFile(c.from, c.to);
        EXPECT_EQ(!error, c.copies) << error.message();
    }
    EXPECT_TRUE(test::readFile(dir / "copy.pdf") == content);
    EXPECT_EQ(test::readFile(dir / "taken.pdf"), "already here");
    EXPECT_FALSE(fs::exists(dir / "other.pdf"));
}

TEST(WindowsModuleLoading, TheFaultModuleLoadsByPathAndAnswers) {
    EXPECT_TRUE(NativeLibraryArch::check(FAULT_MODULE).compatible);
    std::string error;
    auto library = SharedLibrary::open(FAULT_MODULE, error);
    ASSERT_TRUE(library.isLoaded()) << error;
    EXPECT_NE(library.symbol("C_GetFunctionList"), nullptr);
    EXPECT_EQ(library.symbol("C_NoSuchFunction"), nullptr);

    pkcs11::Pkcs11Library module;
    ASSERT_TRUE(module.load(FAULT_MODULE).isSuccess());
    const auto slots = module.getSlots();
    ASSERT_TRUE(slots.isSuccess());
    EXPECT_EQ(slots.value().size(), 1u);
}

TEST(WindowsModuleLoading, WrongArchitectureAndBrokenFilesAreRefusedInSentences) {
    test::TempDir dir;
    writePeHeader(dir / "x86.dll", 0x14C);
    writePeHeader(dir / "broken.dll", 0x8664);  // the right machine, but no image behind it

    pkcs11::Pkcs11Library module;
    auto result = module.load((dir / "x86.dll").string());
    ASSERT_FALSE(result.isSuccess());
    EXPECT_NE(result.exception().message().find("is x86 (32-bit) but this process is x86_64"), std::string::npos)
        << result.exception().message();
    EXPECT_NE(result.exception().message().find("C:\\Windows\\System32"), std::string::npos);

    result = module.load((dir / "broken.dll").string());
    ASSERT_FALSE(result.isSuccess());
    EXPECT_NE(result.exception().message().find("DLL"), std::string::npos) << result.exception().message();

    std::string error;
    EXPECT_FALSE(SharedLibrary::open(dir / "broken.dll", error).isLoaded());
    EXPECT_FALSE(error.empty());
}

TEST(WindowsExtensionDetection, ReadsProfilesUnderLocalAndRoamingAppData) {
    test::TempDir local, roaming;
    test::writeFile(local / "Google/Chrome/User Data/Default/Extensions/abcdef/2.1.0_0/manifest.json",
                    R"({"name": "Tavrel Bridge", "version": "2.1.0"})");
    test::writeFile(local / "Microsoft/Edge/User Data/Default/Extensions/zzz/1.0_0/manifest.json",
                    R"({"name": "Another Extension", "version": "1.0"})");
    test::writeFile(roaming / "Mozilla/Firefox/profiles.ini", "[Profile0]\nName=default\n");
    test::writeFile(roaming / "Mozilla/Firefox/Profiles/x1.default/extensions.json",
                    R"({"addons": [{"defaultLocale": {"name": "Tavrel"}, "version": "3.0"}]})");
    ScopedEnv env;
    env.set(L"LOCALAPPDATA", local.path().wstring());
    env.set(L"APPDATA", roaming.path().wstring());

    std::map<std::string, bridge::BrowserExtensionInfo> byName;
    for (auto &info : bridge::BrowserExtensionDetector().detect()) byName[info.name] = info;
    ASSERT_EQ(byName.count("Google Chrome"), 1u);
    EXPECT_TRUE(byName["Google Chrome"].extensionInstalled);
    EXPECT_EQ(byName["Google Chrome"].version, "2.1.0");
    EXPECT_TRUE(byName["Microsoft Edge"].browserInstalled);
    EXPECT_FALSE(byName["Microsoft Edge"].extensionInstalled);
    EXPECT_FALSE(byName["Brave"].browserInstalled);
    EXPECT_TRUE(byName["Mozilla Firefox"].extensionInstalled);
    EXPECT_EQ(byName["Mozilla Firefox"].version, "3.0");
}

}  // namespace
}  // namespace tavrel::platform
