// Windows module locations: the install folders of the Turkish certificate authorities' and the
// common token makers' drivers, in the order each vendor's candidates are tried.
#include "platform/driver_locations.hpp"

namespace tavrel::platform {
namespace {

// Fills the tables from constants alone: it looks at neither the disk nor the environment, so a
// listed path says nothing about whether the driver is installed.
DriverLocations build() {
    DriverLocations d;
    // Vendors may share a path: AKIS\bin\akisp11.dll under Program Files stands under both "KamuSM
    // (AKİS)" and "E-İMZATR", so a path alone does not identify the vendor. Some entries lie in
    // folders for 32-bit programs, such as SysWOW64, and a 64-bit process cannot load a 32-bit
    // DLL, so a file that exists may still fail to load.
    d.knownDrivers = {
        {"e-Tuğra",
         {"C:\\Program Files\\eTugra\\eTugraPKCS11.dll", "C:\\Program Files (x86)\\eTugra\\eTugraPKCS11.dll",
          "C:\\Windows\\System32\\eTugraPKCS11.dll"}},
        {"KamuSM (AKİS)",
         {"C:\\Program Files\\AKIS\\bin\\akisp11.dll", "C:\\Program Files (x86)\\AKIS\\bin\\akisp11.dll",
          "C:\\Program Files\\AKIS\\akisp11.dll", "C:\\Program Files (x86)\\AKIS\\akisp11.dll",
          "C:\\Program Files\\Akis\\bin\\akisp11.dll", "C:\\Program Files (x86)\\Akis\\bin\\akisp11.dll",
          "C:\\Program Files\\Akis\\akisp11.dll", "C:\\Program Files (x86)\\Akis\\akisp11.dll",
          "C:\\AKIS\\bin\\akisp11.dll", "C:\\AKIS\\akisp11.dll", "C:\\Windows\\System32\\akisp11.dll",
          "C:\\Windows\\SysWOW64\\akisp11.dll"}},
        {"TÜRKTRUST",
         {"C:\\Program Files\\TURKTRUST\\akisp11.dll", "C:\\Program Files (x86)\\TURKTRUST\\akisp11.dll",
          "C:\\Program Files\\TURKTRUST\\lib\\akisp11.dll", "C:\\Program Files (x86)\\TURKTRUST\\lib\\akisp11.dll",
          "C:\\Program Files\\TurkTrust\\akisp11.dll", "C:\\Program Files (x86)\\TurkTrust\\akisp11.dll",
          "C:\\Windows\\System32\\turktrustp11.dll", "C:\\Windows\\SysWOW64\\turktrustp11.dll"}},
        {"E-İMZATR",
         {"C:\\Program Files\\AKIS\\bin\\akisp11.dll",     "C:\\Program Files (x86)\\AKIS\\bin\\akisp11.dll",
          "C:\\Program Files\\AKIS\\akisp11.dll",          "C:\\Program Files (x86)\\AKIS\\akisp11.dll",
          "C:\\Program Files\\EIMZATR\\bin\\akisp11.dll",  "C:\\Program Files (x86)\\EIMZATR\\bin\\akisp11.dll",
          "C:\\Program Files\\EIMZATR\\akisp11.dll",       "C:\\Program Files (x86)\\EIMZATR\\akisp11.dll",
          "C:\\Program Files\\E-ImzaTR\\bin\\akisp11.dll", "C:\\Program Files (x86)\\E-ImzaTR\\bin\\akisp11.dll",
          "C:\\Program Files\\E-ImzaTR\\akisp11.dll",      "C:\\Program Files (x86)\\E-ImzaTR\\akisp11.dll",
          "C:\\Program Files\\E-İmzaTR\\bin\\akisp11.dll", "C:\\Program Files (x86)\\E-İmzaTR\\bin\\akisp11.dll",
          "C:\\Program Files\\E-İmzaTR\\akisp11.dll",      "C:\\Program Files (x86)\\E-İmzaTR\\akisp11.dll",
          "C:\\Program Files\\EIMZATR\\lib\\akisp11.dll",  "C:\\Program Files (x86)\\EIMZATR\\lib\\akisp11.dll",
          "C:\\Program Files\\E-ImzaTR\\lib\\akisp11.dll", "C:\\Program Files (x86)\\E-ImzaTR\\lib\\akisp11.dll",
          "C:\\Windows\\System32\\eimzatrp11.dll",         "C:\\Windows\\SysWOW64\\eimzatrp11.dll"}},
        {"e-Güven",
         {"C:\\Program Files\\e-Guven\\egpkcs11.dll", "C:\\Program Files (x86)\\e-Guven\\egpkcs11.dll",
          "C:\\Windows\\System32\\egpkcs11.dll"}},
        {"SafeNet (Gemalto)", {"C:\\Windows\\System32\\eTPKCS11.dll", "C:\\Windows\\SysWOW64\\eTPKCS11.dll"}},
        {"SafeNet eToken", {"C:\\Windows\\System32\\eps2003csp11.dll", "C:\\Windows\\System32\\sadaptor.dll"}},
        {"Oberthur (IDEMIA)",
         {"C:\\Windows\\System32\\OcsCryptoki.dll",
          "C:\\Program Files\\Oberthur Technologies\\AWP\\DLLs\\OcsCryptoki.dll"}},
        {"Athena", {"C:\\Windows\\System32\\asepkcs.dll"}},
        {"Bit4id", {"C:\\Windows\\System32\\bit4ipki.dll", "C:\\Program Files\\bit4id\\bit4ipki.dll"}},
        {"OpenSC",
         {"C:\\Program Files\\OpenSC Project\\OpenSC\\pkcs11\\opensc-pkcs11.dll",
          "C:\\Windows\\System32\\opensc-pkcs11.dll"}},
    };
    // These are folders, not files, and some sit well above the exact paths in knownDrivers:
    // "OpenSC Project" is two levels above the folder that holds opensc-pkcs11.dll. The lists are
    // not derived from each other, so a vendor added above with its own install folder needs that
    // folder added here as well. The SafeNet and Athena entries have no folder of their own and
    // are covered by the two Windows folders at the end. AKIS and Akis name the same folder where
    // file names ignore case, as is usual on Windows, whereas E-ImzaTR and E-İmzaTR are different
    // names.
    d.scanRoots = {
        "C:\\Program Files\\AKIS",
        "C:\\Program Files (x86)\\AKIS",
        "C:\\Program Files\\Akis",
        "C:\\Program Files (x86)\\Akis",
        "C:\\AKIS",
        "C:\\Akis",
        "C:\\Program Files\\EIMZATR",
        "C:\\Program Files (x86)\\EIMZATR",
        "C:\\Program Files\\E-ImzaTR",
        "C:\\Program Files (x86)\\E-ImzaTR",
        "C:\\Program Files\\E-İmzaTR",
        "C:\\Program Files (x86)\\E-İmzaTR",
        "C:\\Program Files\\TURKTRUST",
        "C:\\Program Files (x86)\\TURKTRUST",
        "C:\\Program Files\\TurkTrust",
        "C:\\Program Files (x86)\\TurkTrust",
        "C:\\Program Files\\eTugra",
        "C:\\Program Files (x86)\\eTugra",
        "C:\\Program Files\\e-Guven",
        "C:\\Program Files (x86)\\e-Guven",
        "C:\\Program Files\\Oberthur Technologies",
        "C:\\Program Files (x86)\\Oberthur Technologies",
        "C:\\Program Files\\bit4id",
        "C:\\Program Files (x86)\\bit4id",
        "C:\\Program Files\\OpenSC Project",
        "C:\\Program Files (x86)\\OpenSC Project",
        "C:\\Windows\\System32",
        "C:\\Windows\\SysWOW64",
    };
    // Held as variable names, not values, so the table is the same for every user and the values
    // have to be looked up where it is used.
    d.scanRootVariables = {"LOCALAPPDATA", "APPDATA", "PROGRAMDATA"};
    // Bare folder names, which mean nothing until joined to a base folder.
    d.scanRootSubfolders = {"EIMZATR", "E-ImzaTR", "TURKTRUST"};
    // Nothing is excluded and no vendor is added on Windows, so code that walks these two lists
    // finds them empty.
    d.excludedPrefixes = {};
    d.extraVendors = {};
    // File names without folders. akisp11_x64.dll is the one name here that appears in no path of
    // knownDrivers.
    d.bundledAssetNames = {"akisp11.dll",     "akisp11_x64.dll", "eTugraPKCS11.dll",
                           "egpkcs11.dll",    "eTPKCS11.dll",    "eps2003csp11.dll",
                           "OcsCryptoki.dll", "bit4ipki.dll",    "opensc-pkcs11.dll"};
    d.bundledFolderName = "windows";
    return d;
}

}  // namespace

// The table is built on the first call, which C++ makes safe when several threads arrive together.
// Later calls return the same constant object, so the reference stays good until the program's
// static objects are destroyed.
const DriverLocations &driverLocations() {
    static const DriverLocations locations = build();
    return locations;
}

// Looks at the name alone and opens no file: "akisp11.dll" passes, "akisp11.dll.bak" does not.
bool hasModuleSuffix(std::string_view name) {
    return name.ends_with(".dll");
}

}  // namespace tavrel::platform
