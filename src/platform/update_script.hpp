// The script that applies a downloaded update after the program has exited: it waits until no
// process runs the installed executable, copies the unpacked release over the installation,
// starts the program again and removes the staging folder. Both texts are made on every
// platform (so each can be checked anywhere); the running platform writes and starts its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tavrel::platform {

struct UpdateScriptValues {
    std::filesystem::path log;         // the script's log file
    std::filesystem::path executable;  // the installed executable's full path
    std::filesystem::path unpacked;    // the unpacked release
    std::filesystem::path installFolder;
    std::filesystem::path staging;  // removed at the end, script and log included
};

// apply-update.cmd: 18 lines ended by line feeds; paths in double quotes, an inner double quote
// written as \".
std::string windowsUpdateScript(const UpdateScriptValues &values);
// apply-update.sh: the same steps for a POSIX shell; it waits on the executable by its path.
std::string posixUpdateScript(const UpdateScriptValues &values);

// This platform's script: its file name and its text.
std::string updateScriptFileName();
std::string updateScript(const UpdateScriptValues &values);
// The file name of the desktop program (tavrel, tavrel.exe), which an update started from the
// command line waits for and starts again.
std::string desktopProgramFileName();
// The platform's name in an update query ("windows", "linux").
std::string updatePlatformName();

// The package manager that owns an installed file, named for a person ("apt (dpkg)"): one whose
// records list the file, or the system's for anything under /usr. None when the file is the
// person's own installation, which the program may update in place.
std::optional<std::string> packageManagerOwning(const std::filesystem::path &installed);

// Starts the written script detached from this process (its own session on POSIX, a minimised
// window of its own on Windows), without waiting for it.
std::error_code startUpdateScript(const std::filesystem::path &script);

}  // namespace tavrel::platform
