// The SoftHSM2 demo token of scripts/demo-token, made once per test program in a temporary
// support folder with its own SOFTHSM2_CONF (set in this process's environment).
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace tavrel::test {

struct DemoToken {
    TempDir support;
    std::string conf;    // the SOFTHSM2_CONF file
    std::string module;  // the SoftHSM2 PKCS#11 module
    std::filesystem::path pki() const { return support.path() / "demo-token" / "pki"; }
};

const DemoToken &demoToken();

}  // namespace tavrel::test
