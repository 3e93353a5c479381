// Driver discovery over folders laid out like a machine's: known locations with shipped copies
// in front, real and foreign-architecture modules, and the recursive search that merges in what
// the known pass did not find.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "fault_module.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "support/test_support.hpp"

namespace tavrel::pkcs11 {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A 32-bit x86 ELF shared object header: a module this 64-bit process cannot load.
std::string elf32x86() {
    std::string b(64, '\0');
    // The file type at 16 and the machine at 18 are two-byte little-endian fields, so setting the
    // low byte alone gives ET_DYN (3) and x86 (3). Class 1 at offset 4 is what marks the image as
    // 32-bit.
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 1, b[5] = 1, b[6] = 1, b[16] = 3, b[18] = 3;
    return b;
}

class DiscoveryTest : public ::testing::Test {
protected:
    // Copies the real test module, so the result can be loaded and initialized. Parent folders are
    // made on demand, which lets a test name a deep path in one call.
    fs::path module(const fs::path &relative) {
        const fs::path target = dir.path() / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(test::fault::modulePath(), target, fs::copy_options::overwrite_existing);
        return target;
    }
    // Writes only a 64-byte header. That is enough for the detector to name the architecture, and
    // nothing in the file could be loaded.
    fs::path foreign(const fs::path &relative) {
        const fs::path target = dir.path() / relative;
        fs::create_directories(target.parent_path());
        test::writeFile(target, elf32x86());
        return target;
    }
    std::string p(const std::string &relative) const { return (dir.path() / relative).string(); }
    // With an empty file list there is nothing to extract, so neither folder has to exist and a
    // scan sees just the rows and search roots of the test.
    BundledDrivers noBundled() const { return BundledDrivers(dir / "no-assets", dir / "target", {}); }

    test::TempDir dir;
};

TEST(DriverNames, LooksLikeAModule) {
    // The marker letters alone do not decide. "xp110.so" contains "p11" and is refused, as are the
    // helper libraries and the spy, while "libsofthsm2.so" passes without them. A version after
    // ".so" is accepted, but another extension is not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"opensc-pkcs11.so", true},      {"mytoken-p11.so", true},         {"acme-pkcs11.so", true},
        {"gclib_p11x.so", true},         {"libakisp11.so", true},          {"libakisp11.so.2.1", true},
        {"p11-kit-proxy.so", true},      {"libsofthsm2.so", true},         {"xp110.so", false},
        {"libp11-kit.so.0", false},      {"libpkcs11-helper.so.1", false}, {"pkcs11-spy.so", false},
        {"opensc-pkcs11.so.txt", false}, {"libssl.so.3", false},           {"opensc-pkcs11.dll", false},
    };
    for (const auto &[name, expected] : cases) EXPECT_EQ(Pkcs11AutoDetector::_looksLikePkcs11(name), expected) << name;

    EXPECT_EQ(Pkcs11AutoDetector::_vendorFromFilename("eimzatrp11.so"), "E-İMZATR");
    // This name matches two vendors, "turktrust" and "akis", and the first must win. A change in
    // the order of the vendor checks would show here.
    EXPECT_EQ(Pkcs11AutoDetector::_vendorFromFilename("turktrust-akis.so"), "TÜRKTRUST");
    EXPECT_EQ(Pkcs11AutoDetector::_vendorFromFilename("libakisp11.so"), "KamuSM / AKİS");
    EXPECT_EQ(Pkcs11AutoDetector::_vendorFromFilename("libidprimepkcs11.so"), "SafeNet / Gemalto / Thales eToken");
    EXPECT_EQ(Pkcs11AutoDetector::_vendorFromFilename("acme-pkcs11.so"), "Bundled driver");
}

TEST_F(DiscoveryTest, ForeignModuleListedOncePerVendorRowAndNotAgainByTheSearch) {
    foreign("lib32/akis/libakisp11.so");
    // The search root is the whole temporary folder, so the recursive pass meets the same file
    // that both rows already name. Of the first row's two paths only the second exists.
    const Pkcs11AutoDetector detector({{{"KamuSM (AKİS)", {p("lib/libakisp11.so"), p("lib32/akis/libakisp11.so")}},
                                        {"E-İMZATR", {p("lib32/akis/libakisp11.so")}}},
                                       {dir.path()},
                                       noBundled()});
    const auto drivers = detector.scanForDrivers();
    ASSERT_TRUE(drivers.isSuccess());
    // One file gives two entries because two vendor rows list it. A third entry would mean the
    // search had added it again.
    ASSERT_EQ(drivers.value().size(), 2u);
    EXPECT_EQ(drivers.value()[0], (DetectedDriver{"KamuSM (AKİS) (incompatible: x86 (32-bit))",
                                                  p("lib32/akis/libakisp11.so"), false, "x86 (32-bit)", "x86_64"}));
    EXPECT_EQ(drivers.value()[1].name, "E-İMZATR (incompatible: x86 (32-bit))");
    // With no loadable module at all, the first available driver is still a value, an incompatible
    // one, so callers have to look at the flag before loading it.
    EXPECT_FALSE(detector.findFirstAvailable().value()->compatible);
}

TEST_F(DiscoveryTest, CompatibleFirstThenSearchHitsThenForeignOnes) {
    // The foreign module stands first in its row and the loadable one second. The row must go on
    // past the foreign file and report only the lib64 path.
    foreign("lib32/libakisp11.so");
    module("lib64/libakisp11.so");
    module("vendor/acme/acme-pkcs11.so");
    module("vendor/other/acme-pkcs11.so");  // same vendor and file name in another folder
    foreign("vendor/old/libbit4ipki.so");
    test::writeFile(dir / "vendor/acme/readme.txt", "not a module");
    // Neither the row whose only path does not exist nor the absent search root may stop the scan.
    // They simply add nothing.
    const Pkcs11AutoDetector detector(
        {{{"Missing", {p("nowhere/x.so")}}, {"KamuSM (AKİS)", {p("lib32/libakisp11.so"), p("lib64/libakisp11.so")}}},
         {dir / "vendor", dir / "not-there"},
         noBundled()});
    const auto drivers = detector.scanForDrivers().value();
    std::vector<std::string> names;
    for (const auto &d : drivers) names.push_back(d.name);
    // Six files shrink to three entries: the lib32 module gives way to lib64 in its row, the two
    // acme modules count as one, and the text file is ignored.
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "KamuSM (AKİS)");
    EXPECT_EQ(drivers[0].path, p("lib64/libakisp11.so"));
    EXPECT_EQ(names[1], "Bundled driver \u2014 acme-pkcs11.so");
    EXPECT_EQ(names[2], "Bit4id \u2014 libbit4ipki.so (incompatible: x86 (32-bit))");
    EXPECT_EQ(detector.findFirstAvailable().value()->path, p("lib64/libakisp11.so"));
}

TEST_F(DiscoveryTest, ShippedDriversAreExtractedOnceAndTriedFirst) {
    const fs::path assets = dir / "assets";
    fs::create_directories(assets);
    fs::copy_file(test::fault::modulePath(), assets / "libakisp11.so");
    fs::copy_file(test::fault::modulePath(), assets / "opensc-pkcs11.so");
    test::writeFile(assets / "empty.so", "");
    const fs::path target = dir / "support" / "drivers" / "linux";
    fs::create_directories(target);
    test::writeFile(target / "opensc-pkcs11.so", "user's own copy");
    const BundledDrivers bundled(assets, target, {"libakisp11.so", "opensc-pkcs11.so", "empty.so", "missing.so"});

    // The result follows the order of the name list and includes a file that was already in the
    // target. The empty asset and the one that does not exist are left out without an error.
    EXPECT_THAT(bundled.ensureExtracted(), ElementsAre(target / "libakisp11.so", target / "opensc-pkcs11.so"));
    EXPECT_EQ(test::readFile(target / "opensc-pkcs11.so"), "user's own copy");  // never overwritten
    EXPECT_EQ(fs::file_size(target / "libakisp11.so"), fs::file_size(test::fault::modulePath()));
    EXPECT_FALSE(fs::exists(target / "empty.so"));

    module("usr/lib/opensc-pkcs11.so");
    // The AKİS path in the second row is not created, so that driver can come only from the
    // extracted copy. With no search roots, the recursive pass cannot supply it either.
    const Pkcs11AutoDetector detector(
        {{{"OpenSC", {p("usr/lib/opensc-pkcs11.so")}}, {"KamuSM (AKİS)", {p("usr/lib/libakisp11.so")}}}, {}, bundled});
    const auto drivers = detector.scanForDrivers().value();
    ASSERT_EQ(drivers.size(), 2u);
    // The shipped OpenSC copy is tried first in its row, but the user's text file is no module
    // (it exports no C_GetFunctionList), so the installed one stands for OpenSC; the shipped AKİS
    // driver forms a new row under the file's vendor.
    EXPECT_EQ(drivers[0], (DetectedDriver{"OpenSC", p("usr/lib/opensc-pkcs11.so"), true, {}, {}}));
    EXPECT_EQ(drivers[1], (DetectedDriver{"KamuSM / AKİS", (target / "libakisp11.so").string(), true, {}, {}}));
}

TEST_F(DiscoveryTest, ThisMachinesTablesAreWellFormed) {
    // This reads the tables built in for the platform, not the disk, so the test does not depend
    // on which drivers are installed.
    for (const auto &row : Pkcs11AutoDetector::knownDrivers()) {
        EXPECT_FALSE(row.paths.empty()) << row.vendor;
        for (const auto &path : row.paths) {
            std::string name = fs::path(path).filename().string();
            // The lambda takes unsigned char because std::tolower is undefined for negative
            // values, which a plain char can hold for non-ASCII bytes.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_TRUE(Pkcs11AutoDetector::_looksLikePkcs11(name)) << path;
        }
    }
}

}  // namespace
}  // namespace tavrel::pkcs11
