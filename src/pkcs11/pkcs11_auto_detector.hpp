// Finding PKCS#11 driver modules on the machine: the vendors' known install locations first
// (the shipped drivers ahead of each vendor's own), then a recursive search of the usual folders
// for files whose names look like modules. Each hit's architecture is checked against the process,
// and a hit that could be loaded counts only when it exports C_GetFunctionList. A file reached
// through several paths (links, a known location and the search) is listed once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "pkcs11/bundled_drivers.hpp"
#include "platform/driver_locations.hpp"

namespace tavrel::pkcs11 {

struct DetectedDriver {
    std::string name;
    std::string path;
    bool compatible = true;
    std::string fileArch;     // incompatible drivers only
    std::string processArch;  // incompatible drivers only

    friend bool operator==(const DetectedDriver &, const DetectedDriver &) = default;
};

class Pkcs11AutoDetector {
public:
    // What the detector looks at; the default is this machine's.
    struct Search {
        std::vector<platform::KnownDriver> knownDrivers;
        std::vector<std::filesystem::path> deepScanRoots;
        BundledDrivers bundled;
    };

    Pkcs11AutoDetector();
    explicit Pkcs11AutoDetector(Search search) : search_(std::move(search)) {}

    // Compatible drivers first, then incompatible ones. Fails only when a search root cannot
    // even be checked for existence.
    core::Result<std::vector<DetectedDriver>> scanForDrivers() const;
    // The first entry of the scan, or none; incompatible only when nothing compatible was found.
    core::Result<std::optional<DetectedDriver>> findFirstAvailable() const;

    static const std::vector<platform::KnownDriver> &knownDrivers();

    static bool _looksLikePkcs11(const std::string &lowerName);
    static std::string _vendorFromFilename(const std::string &lowerName);

private:
    // With `knownFirstSuffices`, stops after the known pass when it found a compatible driver:
    // the first entry is then the same as the full scan's, without searching whole folder trees.
    core::Result<std::vector<DetectedDriver>> _scan(bool knownFirstSuffices) const;

    Search search_;
};

// The path of the first driver this machine's scan finds, or none (a failed scan finds none).
// This is what the settings' first load stores when no module path is set.
std::optional<std::string> findFirstDriverPath();

}  // namespace tavrel::pkcs11
