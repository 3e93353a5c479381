// Where the supported browsers keep their profiles and programs for the current user, and how a
// page is opened in one of them. Processes are started directly with an argument list, never
// through a shell, so an address cannot become a command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/enums.hpp"

namespace tavrel::platform {

struct BrowserProfileRoot {
    std::string name;  // "Google Chrome", "Microsoft Edge", "Brave", "Chromium", "Mozilla Firefox"
    core::BrowserFamily family = core::BrowserFamily::chromium;
    std::filesystem::path root;  // the folder of the browser's profiles
};

// The browsers detected on this platform, in the order they are shown.
std::vector<BrowserProfileRoot> browserProfileRoots();

// The programs that may open a page in the browser, in the order to try them (none for an
// unknown name). Not every candidate needs to exist.
std::vector<std::filesystem::path> browserExecutableCandidates(const std::string &name);

// Starts the program with the arguments as a new process and does not wait for it; true when it
// started.
bool startDetachedProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments);

// Hands the address to the system's handler for it (xdg-open, the Windows shell); true when the
// system reports success.
bool openWithSystemHandler(const std::string &address);

}  // namespace tavrel::platform
