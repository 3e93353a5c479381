/*
 * Locates the program's own file and derives the asset folder from it, with an environment
 * override and a fallback.
 */
#include "platform/executable_path.hpp"

#include <system_error>

#include "platform/os/environment.hpp"
#include "platform/os/executable.hpp"

namespace tavrel::platform {

std::filesystem::path executablePath() {
    return os::executablePath().value_or(std::filesystem::path{});
}

std::filesystem::path assetsFolder() {
    // Returned without checking that the folder exists.
    if (auto dir = os::environmentVariable("TAVREL_ASSETS_DIR")) return *dir;
    std::error_code ec;
    const auto exeFolder = executablePath().parent_path();
    if (!exeFolder.empty()) {
        // For /opt/t/bin/app these are /opt/t/bin/assets, then /opt/t/share/tavrel/assets.
        for (const auto &candidate : {exeFolder / "assets", exeFolder.parent_path() / "share" / "tavrel" / "assets"}) {
            if (std::filesystem::is_directory(candidate, ec)) return candidate;
        }
    }
    return std::filesystem::current_path(ec) / "assets";
}

}  // namespace tavrel::platform
