#include "platform/support_folder.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/os/environment.hpp"

namespace tavrel::platform {
namespace {

std::mutex overrideMutex;
std::optional<std::filesystem::path> overrideFolder;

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
    if (folder.empty()) folder = locateSupportFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

void setSupportFolderOverride(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = std::move(folder);
}

}  // namespace tavrel::platform
