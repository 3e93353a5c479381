// Where PKCS#11 modules live on this platform: the vendors' install locations tried first, the
// folders searched recursively after them, the file-name rules of a module, and the shipped
// drivers' asset names. Driver discovery is the same everywhere; only these tables differ.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::platform {

struct KnownDriver {
    std::string vendor;
    std::vector<std::string> paths;  // UTF-8, in the order they are tried
};

struct DriverLocations {
    std::vector<KnownDriver> knownDrivers;
    // Fixed roots of the recursive search, in order.
    std::vector<std::string> scanRoots;
    // Per-user roots: each variable that is set, joined with each sub-folder.
    std::vector<std::string> scanRootVariables;
    std::vector<std::string> scanRootSubfolders;
    // File names (lower case) that start with one of these are never modules.
    std::vector<std::string> excludedPrefixes;
    // Platform-specific name fragments of modules and the vendor they stand for, checked after
    // the common ones.
    std::vector<std::pair<std::string, std::string>> extraVendors;
    // The shipped drivers, in extraction order, and the asset sub-folder they sit in.
    std::vector<std::string> bundledAssetNames;
    std::string bundledFolderName;
};

const DriverLocations &driverLocations();

// True when a lower-case file name has the platform's module suffix (".dll"; ".so" or ".so.N").
bool hasModuleSuffix(std::string_view lowerName);

// The roots of the recursive search, per-user ones included, in order.
std::vector<std::filesystem::path> deepScanRoots();

// A UTF-8 text as a path, and back, on every platform.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path &path);

}  // namespace tavrel::platform
