/*
 * Copies the named driver files from an asset folder into a target folder and reports which of
 * them are there afterwards. The default constructor takes folders and names from the platform
 * layer, the other takes them as given. Construction touches no driver file: each ensureExtracted
 * call walks the names again, and a name whose copy is already in place costs a size query.
 */
#include "pkcs11/bundled_drivers.hpp"

#include <fstream>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/driver_locations.hpp"
#include "platform/os/executable.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::pkcs11 {

BundledDrivers::BundledDrivers()
    : BundledDrivers(defaultAssetFolder(), _targetDir(), platform::driverLocations().bundledAssetNames) {}

BundledDrivers::BundledDrivers(std::filesystem::path assetFolder, std::filesystem::path targetDir,
                               std::vector<std::string> names)
    : assetFolder_(std::move(assetFolder)), targetDir_(std::move(targetDir)), names_(std::move(names)) {}

std::filesystem::path BundledDrivers::_targetDir() {
    return platform::locateSupportFolder() / "drivers" / platform::driverLocations().bundledFolderName;
}

std::filesystem::path BundledDrivers::defaultAssetFolder() {
    // Without a known program path the assets are looked for relative to the working directory.
    const auto exe = platform::os::executablePath();
    const std::filesystem::path base = exe ? exe->parent_path() : std::filesystem::path(".");
    return base / "assets" / "drivers" / platform::driverLocations().bundledFolderName;
}

std::vector<std::filesystem::path> BundledDrivers::ensureExtracted() const {
    std::vector<std::filesystem::path> present;
    std::error_code ec;
    std::filesystem::create_directories(targetDir_, ec);
    if (ec || !std::filesystem::is_directory(targetDir_, ec)) return present;

    for (const auto &name : names_) {
        const std::filesystem::path target = targetDir_ / platform::pathFromUtf8(name);
        std::error_code sizeError;
        // A missing target sets sizeError; an empty one counts as absent too and is written again.
        const auto existing = std::filesystem::file_size(target, sizeError);
        if (!sizeError && existing > 0) {
            present.push_back(target);
            continue;
        }
        std::ifstream asset(assetFolder_ / platform::pathFromUtf8(name), std::ios::binary);
        if (!asset) continue;
        const std::string bytes((std::istreambuf_iterator<char>(asset)), std::istreambuf_iterator<char>());
        // An empty asset is skipped, since its copy would count as absent on the next call.
        if (bytes.empty()) continue;
        // Written under a temporary name and renamed: a half-written copy would be non-empty and
        // so never replaced by a later extraction.
        if (platform::replaceFileAtomically(target, bytes)) continue;
        // A true result from replaceFileAtomically means the write failed, so this line is reached
        // after success.
        present.push_back(target);
    }
    return present;
}

}  // namespace tavrel::pkcs11
