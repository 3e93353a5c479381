/*
 * Exercises the platform layer's file and environment code on a real file system: where the
 * support folder is looked up, how the log appends lines, and how a file is replaced whole or not
 * at all. The support folder tests steer the lookup through environment variables set with
 * ScopedEnv, whose destructor puts the old values back. The last test, built on Linux only, forks
 * and reports through the child's exit status, because the limits it checks would stick to the
 * process that sets them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/atomic_file.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/os/environment.hpp"
#include "platform/pending_file.hpp"
#include "platform/support_folder.hpp"
#include "support/test_support.hpp"

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer from
    // getenv. A null value unsets the variable, while "" leaves it set but empty.
    void set(const char *name, const char *value) {
        const char *old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Undone last to first, so a variable set twice gets its original value back: unset, then
        // "1", then "2" saves none and "1", and the walk restores "1" before it unsets.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SupportFolder, LookupOrder) {
    struct Row {
        const char *appData, *userProfile, *xdg, *home;
        fs::path expected;
    };
    const Row rows[] = {
        {"/a", "/u", "/x", "/h", "/a/com.tavrel/tavrel"},
        {nullptr, "/u", "/x", "/h", "/u/com.tavrel/tavrel"},
        {"", "/u", "/x", "/h", "/u/com.tavrel/tavrel"},  // empty counts as unset
        {nullptr, nullptr, "/x", "/h", "/x/com.tavrel/tavrel"},
        {nullptr, nullptr, nullptr, "/h", "/h/.local/share/com.tavrel/tavrel"},
        {nullptr, nullptr, nullptr, nullptr, "./com.tavrel/tavrel"},
    };
    for (const auto &row : rows) {
        // Built inside the loop, so each row's variables are restored before the next row sets its
        // own.
        ScopedEnv env;
        env.set("APPDATA", row.appData);
        env.set("USERPROFILE", row.userProfile);
        env.set("XDG_DATA_HOME", row.xdg);
        env.set("HOME", row.home);
        EXPECT_EQ(locateSupportFolder(), row.expected);
    }
}

TEST(SupportFolder, CreatedWithParentsAndOverridable) {
    test::TempDir dir;
    ScopedEnv env;
    env.set("APPDATA", (dir.path() / "deep" / "er").c_str());
    const auto folder = supportFolder();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder, dir.path() / "deep" / "er" / "com.tavrel" / "tavrel");

    setSupportFolderOverride(dir.path() / "custom");
    EXPECT_EQ(supportFolder(), dir.path() / "custom");
    EXPECT_TRUE(fs::is_directory(dir.path() / "custom"));
    // The override outlives the test body, so it is cleared here or later calls would still get a
    // deleted folder.
    setSupportFolderOverride(std::nullopt);
}

TEST(DiagnosticLog, AppendsOneBracketedLinePerCall) {
    test::TempDir dir;
    const auto file = dir / "sub" / "boot.log";
    DiagnosticLog log(file);
    log.write("main entered args=[] pid=1");
    log.write("entering NMH branch");
    const auto lines = test::readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    // The fraction is three or six digits: .123 and .123456 match, .1234 does not.
    const std::regex form(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] entering NMH branch)");
    EXPECT_TRUE(std::regex_match(lines[1], form)) << lines[1];
    EXPECT_TRUE(test::readFile(file).ends_with("branch\n"));
}

TEST(DiagnosticLog, UnwritablePathIsSwallowed) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    // A regular file as parent blocks the write even for root, which a permission bit would not.
    DiagnosticLog log(dir / "file" / "boot.log");  // a file where the folder should be
    EXPECT_NO_THROW(log.write("lost"));
}

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    const auto target = dir / "settings.json";
    // The result is true on error, so ASSERT_FALSE means the write succeeded.
    ASSERT_FALSE(replaceFileAtomically(target, "first"));
    ASSERT_FALSE(replaceFileAtomically(target, "second"));
    EXPECT_EQ(test::readFile(target), "second");
    // Counts the folder's entries: a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    // A target whose folder is missing fails and leaves nothing behind.
    EXPECT_TRUE(replaceFileAtomically(dir / "missing" / "x.json", "data"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PendingFile, AppearsAtTheTargetOnlyWhenCommitted) {
    test::TempDir dir;
    const auto target = dir / "signed.pdf";
    auto entries = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}); };
    {
        PendingFile output(target);
        // A rename is atomic only within one file system, so the working file has to sit beside
        // the target.
        EXPECT_EQ(output.path().parent_path(), dir.path());
        test::writeFile(output.path(), "half written");
        EXPECT_FALSE(fs::exists(target));
    }  // dropped without commit: a failed operation
    EXPECT_EQ(entries(), 0);

    test::writeFile(target, "old");
    {
        PendingFile output(target);
        test::writeFile(output.path(), "new");
        EXPECT_EQ(test::readFile(target), "old");
        ASSERT_FALSE(output.commit());
        EXPECT_TRUE(output.committed());
    }
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_EQ(entries(), 1);

    // Committing what was never written fails and leaves the target alone.
    PendingFile nothing(target);
    EXPECT_TRUE(nothing.commit());
    EXPECT_EQ(test::readFile(target), "new");
}

#ifdef __linux__
// A process that may hold a PIN leaves no core file and no memory for the user's other processes
// to read. Checked in a child, so the test process keeps its own settings.
TEST(ProcessMemory, IsKeptOutOfDumps) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::os::keepMemoryOutOfDumps();
        struct rlimit core {};
        // The hard limit must be 0 too, or the process could raise its soft limit again.
        const bool noCore = getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        const bool notDumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        // _exit keeps the child from running the remaining tests or flushing output buffers copied
        // from the parent.
        _exit(noCore && notDumpable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this comes first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace tavrel::platform
