/*
 * Turns the platform's table of scan roots into paths, fixed roots first, then each set variable
 * joined with each sub-folder.
 */
#include "platform/driver_locations.hpp"

#include "platform/os/environment.hpp"

namespace tavrel::platform {

// The char8_t string makes the path read the bytes as UTF-8; plain char would be taken in the
// native narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}

std::string pathToUtf8(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}

std::vector<std::filesystem::path> deepScanRoots() {
    const DriverLocations &locations = driverLocations();
    std::vector<std::filesystem::path> roots;
    for (const auto &root : locations.scanRoots) roots.push_back(pathFromUtf8(root));
    for (const auto &variable : locations.scanRootVariables) {
        const auto base = os::environmentVariable(variable.c_str());
        // An unset or empty variable adds no roots.
        if (!base) continue;
        for (const auto &sub : locations.scanRootSubfolders) roots.push_back(*base / pathFromUtf8(sub));
    }
    return roots;
}

}  // namespace tavrel::platform
