// The PKCS#11 drivers shipped among the application's assets, copied into the per-user folder
// so that they are found and loaded like installed ones. A copy already there is never replaced.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::pkcs11 {

class BundledDrivers {
public:
    // The platform's shipped drivers, from the assets beside the program, into the support folder.
    BundledDrivers();
    BundledDrivers(std::filesystem::path assetFolder, std::filesystem::path targetDir, std::vector<std::string> names);

    // The paths of the shipped drivers present in the target folder after the call. Never fails:
    // a driver that cannot be written is simply not in the result.
    std::vector<std::filesystem::path> ensureExtracted() const;

    // APPDATA (else USERPROFILE, else the platform's data folder, else ".") joined with
    // com.tavrel/tavrel/drivers/<platform>.
    static std::filesystem::path _targetDir();
    // <program folder>/assets/drivers/<platform>, the folder the installer puts them in.
    static std::filesystem::path defaultAssetFolder();

private:
    std::filesystem::path assetFolder_;
    std::filesystem::path targetDir_;
    std::vector<std::string> names_;
};

}  // namespace tavrel::pkcs11
