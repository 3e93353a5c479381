/*
 * Finds browser profiles and executables through HOME and PATH, and starts other programs.
 * Executables are looked up by browser name in a fixed table, and onPath resolves each program
 * name against PATH at the time of the call. Both process starters go through spawn and differ in
 * what follows: startDetachedProcess leaves the waiting to a thread and returns at once, while
 * openWithSystemHandler blocks until xdg-open ends and judges its exit code.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "platform/browser_locations.hpp"

namespace tavrel::platform {

namespace {

// Without a usable HOME the result is ".", so the folders built on it are relative to the working
// directory.
std::filesystem::path home() {
    const char *value = std::getenv("HOME");
    return value != nullptr && *value != '\0' ? value : ".";
}

// Every folder of PATH that holds an executable of that name.
std::vector<std::filesystem::path> onPath(const std::string &program) {
    std::vector<std::filesystem::path> found;
    const char *path = std::getenv("PATH");
    if (path == nullptr) return found;
    std::string_view rest = path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        // An empty entry stands for the working directory: "/usr/bin::/bin" searches /usr/bin, "."
        // and /bin.
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        // access() also grants X_OK on a folder that may be searched, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
            found.push_back(candidate);
        }
        // Tested after the lookup, because the last entry has no colon behind it and must still be
        // searched.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return found;
}

std::optional<pid_t> spawn(const std::filesystem::path &program, const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> raw;
    // raw points into the strings of argv, so argv must be complete before this loop and must
    // outlive the posix_spawn call.
    for (auto &a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, raw.data(), environ) != 0) return std::nullopt;
    return pid;
}

}  // namespace

std::vector<BrowserProfileRoot> browserProfileRoots() {
    const auto config = home() / ".config";
    return {
        {"Google Chrome", core::BrowserFamily::chromium, config / "google-chrome"},
        {"Microsoft Edge", core::BrowserFamily::chromium, config / "microsoft-edge"},
        {"Brave", core::BrowserFamily::chromium, config / "BraveSoftware" / "Brave-Browser"},
        {"Chromium", core::BrowserFamily::chromium, config / "chromium"},
        {"Mozilla Firefox", core::BrowserFamily::firefox, home() / ".mozilla" / "firefox"},
    };
}

std::vector<std::filesystem::path> browserExecutableCandidates(const std::string &name) {
    // The keys must match the names in browserProfileRoots exactly; an unlisted name gives an
    // empty list.
    static const std::map<std::string, std::vector<std::string>> programs{
        {"Google Chrome", {"google-chrome", "google-chrome-stable"}},
        {"Microsoft Edge", {"microsoft-edge", "microsoft-edge-stable"}},
        {"Brave", {"brave-browser", "brave"}},
        {"Chromium", {"chromium", "chromium-browser"}},
        {"Mozilla Firefox", {"firefox", "firefox-esr"}},
    };
    std::vector<std::filesystem::path> candidates;
    const auto known = programs.find(name);
    if (known == programs.end()) return candidates;
    for (const auto &program : known->second) {
        for (auto &found : onPath(program)) candidates.push_back(std::move(found));
    }
    return candidates;
}

bool startDetachedProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments) {
    const auto pid = spawn(program, arguments);
    if (!pid) return false;
    // Reaped when it ends, so a long-running agent leaves no zombie behind.
    std::thread([p = *pid] { ::waitpid(p, nullptr, 0); }).detach();
    return true;
}

bool openWithSystemHandler(const std::string &address) {
    const auto opener = onPath("xdg-open");
    if (opener.empty()) return false;
    // The address travels as one argument with no shell in between, so spaces or quotes in it are
    // not interpreted on the way to xdg-open.
    const auto pid = spawn(opener.front(), {address});
    if (!pid) return false;
    int status = 0;
    // A signal can interrupt the wait while the child still runs; only other errors end it.
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // Death by a signal counts as failure, like a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavrel::platform
