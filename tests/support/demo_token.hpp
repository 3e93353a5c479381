// The SoftHSM2 demo token of scripts/demo-token, made once per test program in a temporary
// support folder with its own SOFTHSM2_CONF (set in this process's environment).
#pragma once

#include <gtest/gtest.h>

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

// SoftHSM2 is built for Linux only; elsewhere demoToken() and the tokens made beside it do not
// exist, and a test that needs them skips itself with TAVREL_SKIP_WITHOUT_DEMO_TOKEN().
bool demoTokenAvailable();
#define TAVREL_SKIP_WITHOUT_DEMO_TOKEN()       \
    if (!::tavrel::test::demoTokenAvailable()) \
    GTEST_SKIP() << "The demo token lives in SoftHSM2, which is not built for Windows."

// A further token beside the demo token (same SoftHSM2 configuration) holding one RSA key and a
// certificate for it from the demo CA. The key's and the certificate's CKA_ID are given in hex;
// when they differ, only the single-key fallback finds the key. Modules loaded before it was
// made do not see it until they are loaded again.
struct ExtraToken {
    std::string label;
    std::filesystem::path certificateDer;
};
ExtraToken makeExtraToken(const std::string &label, const std::string &pin, const std::string &keyId,
                          const std::string &certificateId);

// A further token holding the key of `keyPem` (any algorithm OpenSSL reads) and the certificate
// of `certificateDer`, for certificates a test issues itself. Modules loaded before it was made do
// not see it until they are loaded again.
void importToken(const std::string &label, const std::string &pin, const std::filesystem::path &keyPem,
                 const std::filesystem::path &certificateDer, const std::string &keyId = "01",
                 const std::string &certificateId = "01");

}  // namespace tavrel::test
