// Self-update from the maker's server: ask whether a newer release exists for this platform,
// download its ZIP package into a staging folder while checking its SHA-256, unpack it, and
// write and start the script that copies it over the installation once the program has exited.
//
// Only the signed manifest says what to install, and an answer whose "latest" is not newer than
// the running version is no update: a replayed old manifest cannot take the program back to a
// release with known faults. Depends on core, net, trust and platform (libzip inside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/progress.hpp"
#include "core/result.hpp"
#include "net/signed_response.hpp"

namespace tavrel::update {

struct UpdateInfo {
    bool available = false;
    std::optional<std::string> latest;
    std::optional<std::string> downloadUrl;
    std::int64_t size = 0;
    std::optional<std::string> sha256;
    std::optional<std::string> releaseNotes;
    bool forceUpdate = false;

    friend bool operator==(const UpdateInfo &, const UpdateInfo &) = default;
};

// The record of an update manifest whose signature has been checked. Throws core::FormatError
// when it is not an object or a member has a value of the wrong kind.
UpdateInfo readUpdateManifest(const nlohmann::json &manifest);

// Numeric dotted comparison ("1.10.0" > "1.9.2"; missing parts count as 0; anything after the
// leading digits of a part, as in "2-rc1", is ignored). Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// Where an update is staged and what it replaces. The defaults are the running program's.
struct UpdateLocations {
    std::filesystem::path stagingFolder;  // the support folder's "update-staging"
    std::filesystem::path executable;     // the running executable; its folder is the installation
    static UpdateLocations ofRunningProgram();
};

class UpdateService {
public:
    UpdateService(std::string serverHost, std::string currentVersion = runningVersion(),
                  UpdateLocations locations = UpdateLocations::ofRunningProgram(), net::ManifestKeys keys = {});

    const std::string &currentVersion() const { return currentVersion_; }
    core::Result<UpdateInfo> check() const;
    // The package file. `onProgress(received, total)` after every chunk.
    core::Result<std::filesystem::path> download(const UpdateInfo &info,
                                                 const core::ProgressCallback &onProgress) const;
    // The unpacked folder.
    core::Result<std::filesystem::path> extract(const std::filesystem::path &file) const;
    // Writes the script into the staging folder and starts it; returns the script's path.
    core::Result<std::filesystem::path> launchInstaller(const std::filesystem::path &folder) const;

    const UpdateLocations &locations() const { return locations_; }
    std::filesystem::path unpackedFolder() const { return locations_.stagingFolder / "unpacked"; }
    // False when the installation belongs to the system's package manager (we cannot write it).
    bool installationWritable() const;

    // The version this program was built as.
    static std::string runningVersion();

private:
    std::string serverHost_;
    std::string currentVersion_;
    UpdateLocations locations_;
    net::ManifestKeys keys_;
    // Where the last accepted manifest sequence is kept: beside the staging folder, in the support folder.
    std::filesystem::path sequencesFile() const;
};

// Unpacks a ZIP archive into `target` (which must exist), streaming each entry. Every entry name
// is checked before anything is written: an absolute name, a drive, a parent-folder part or a
// symbolic-link entry fails the whole extraction. Throws core::FormatError.
void extractZip(const std::filesystem::path &archive, const std::filesystem::path &target);

}  // namespace tavrel::update
