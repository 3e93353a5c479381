// Linux module locations: the vendors' drivers under /usr/lib, /usr/local/lib and /opt, the
// distribution's OpenSC, the p11-kit proxy and SoftHSM2. Software tokens come last so that a
// real token's driver is the first choice whenever one is installed.
#include "platform/driver_locations.hpp"

namespace tavrel::platform {
namespace {

#if defined(__aarch64__)
constexpr const char *kMultiarch = "/usr/lib/aarch64-linux-gnu";
#else
constexpr const char *kMultiarch = "/usr/lib/x86_64-linux-gnu";
#endif

DriverLocations build() {
    const std::string m = kMultiarch;
    DriverLocations d;
    d.knownDrivers = {
        {"KamuSM (AKİS)",
         {"/usr/lib/libakisp11.so", "/usr/local/lib/libakisp11.so", m + "/libakisp11.so", "/opt/AKIS/libakisp11.so",
          "/opt/akis/libakisp11.so"}},
        {"SafeNet (Gemalto)", {"/usr/lib/libeTPkcs11.so", m + "/libeTPkcs11.so", "/usr/lib/libIDPrimePKCS11.so"}},
        {"SafeNet eToken", {"/usr/lib/libeToken.so", m + "/libeToken.so"}},
        {"Athena", {"/usr/lib/libASEP11.so", "/usr/local/lib/libASEP11.so"}},
        {"Bit4id", {"/usr/lib/bit4id/libbit4ipki.so", "/usr/lib/libbit4ipki.so", "/usr/local/lib/libbit4ipki.so"}},
        {"OpenSC",
         {m + "/opensc-pkcs11.so", m + "/pkcs11/opensc-pkcs11.so", "/usr/lib/opensc-pkcs11.so",
          "/usr/local/lib/opensc-pkcs11.so"}},
        {"p11-kit", {m + "/p11-kit-proxy.so", "/usr/lib/p11-kit-proxy.so"}},
        {"SoftHSM2",
         {"/usr/lib/softhsm/libsofthsm2.so", m + "/softhsm/libsofthsm2.so", "/usr/local/lib/softhsm/libsofthsm2.so"}},
    };
    d.scanRoots = {"/usr/lib", "/usr/local/lib", "/opt"};
    // Libraries that carry a module-like name but are not modules themselves (helpers, wrappers,
    // the OpenSC library behind opensc-pkcs11.so) or need extra set-up (the spy, the p11-kit client).
    d.excludedPrefixes = {"libpkcs11-helper",    "pkcs11-spy", "libp11",        "libj2pkcs11",
                          "libcryptsetup-token", "libopensc.", "p11-kit-client"};
    d.extraVendors = {{"softhsm", "SoftHSM2"}, {"p11-kit", "p11-kit"}, {"asep11", "Athena"}};
    d.bundledAssetNames = {"libakisp11.so", "opensc-pkcs11.so"};
    d.bundledFolderName = "linux";
    return d;
}

}  // namespace

const DriverLocations &driverLocations() {
    static const DriverLocations locations = build();
    return locations;
}

bool hasModuleSuffix(std::string_view name) {
    if (name.ends_with(".so")) return true;
    // Versioned names: libfoo.so.1, libfoo.so.1.0.0
    const auto at = name.rfind(".so.");
    if (at == std::string_view::npos) return false;
    for (char c : name.substr(at + 4)) {
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    return true;
}

}  // namespace tavrel::platform
