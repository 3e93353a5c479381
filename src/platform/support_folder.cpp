#include "platform/support_folder.hpp"

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/os/environment.hpp"
#include "platform/os/file_sync.hpp"

namespace tavrel::platform {
namespace {

std::mutex overrideMutex;
std::optional<std::filesystem::path> overrideFolder;
std::set<std::filesystem::path> mended;  // the folders this process has made its owner's alone

// Settings, logs, the trust list and PIN-free but private traces: the owner's alone. What an
// older version or another tool left readable by others is mended once per process, however deep.
void keepFolderToOwner(const std::filesystem::path &folder) {
    (void)os::keepToOwner(folder);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        (void)os::keepToOwner(it->path());
    }
}

}  // namespace

std::filesystem::path locateSupportFolder() {
    std::filesystem::path base;
    if (auto appData = os::environmentVariable("APPDATA")) {
        base = *appData;
    } else if (auto profile = os::environmentVariable("USERPROFILE")) {
        base = *profile;
    } else if (auto dataHome = os::userDataFolder()) {
        base = *dataHome;
    } else {
        base = ".";
    }
    return base / "com.tavrel" / "tavrel";
}

std::filesystem::path supportFolder() {
    std::filesystem::path folder;
    {
        std::lock_guard lock(overrideMutex);
        folder = overrideFolder.value_or(std::filesystem::path{});
    }
    const bool chosen = !folder.empty();
    if (!chosen) folder = locateSupportFolder();
    std::lock_guard lock(overrideMutex);
    if (!mended.contains(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // A folder given on the command line may hold more than ours: only our own is mended whole.
        if (chosen) {
            (void)os::keepToOwner(folder);
        } else {
            keepFolderToOwner(folder);
        }
        mended.insert(folder);
    }
    return folder;
}

void keepToOwner(const std::filesystem::path &path) {
    (void)os::keepToOwner(path);
}

void setSupportFolderOverride(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = std::move(folder);
}

}  // namespace tavrel::platform
