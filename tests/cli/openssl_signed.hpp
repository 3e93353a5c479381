// A detached CMS signature made by OpenSSL, not by us: the test PKI's P-256 signer, carrying the
// intermediate, so a verifier needs only the root as its anchor.
#pragma once

#include <filesystem>

#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

inline ProcessResult opensslSignDetached(const std::filesystem::path &content, const std::filesystem::path &p7s) {
    const auto &pki = TestPki::shared();
    return runProcess({"openssl", "cms", "-sign", "-binary", "-in", content.string(), "-signer",
                       pki.get("p256").pemFile.string(), "-inkey", pki.get("p256").keyFile.string(), "-certfile",
                       pki.get("inter").pemFile.string(), "-outform", "DER", "-out", p7s.string()});
}

}  // namespace tavrel::test
