// Where the running program and its asset bundle are.
#pragma once

#include <filesystem>

namespace tavrel::platform {

// The running executable's full path (empty when the platform cannot say).
std::filesystem::path executablePath();

// The asset bundle (tls/cacert.pem, certs/, drivers/, icons): $TAVREL_ASSETS_DIR when set, else
// the first that exists of "assets" beside the executable, "share/tavrel/assets" beside its
// parent folder (an installed layout), and "assets" in the working directory.
std::filesystem::path assetsFolder();

}  // namespace tavrel::platform
