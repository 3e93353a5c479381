// A self-signed RSA key made by the openssl command, and detached CMS signatures made with it by
// the same command: the real signatures PDF tests put into the updates our signer prepares.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

class OpensslTestSigner {
public:
    explicit OpensslTestSigner(const std::string &commonName) {
        auto p = runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile().string(),
                             "-out", certFile().string(), "-days", "2", "-subj", "/CN=" + commonName});
        EXPECT_EQ(p.exitCode, 0) << p.err;
        p = runProcess({"openssl", "x509", "-in", certFile().string(), "-outform", "DER", "-out", derFile().string()});
        EXPECT_EQ(p.exitCode, 0) << p.err;
    }

    std::filesystem::path keyFile() const { return dir_ / "key.pem"; }
    std::filesystem::path certFile() const { return dir_ / "cert.pem"; }
    std::filesystem::path derFile() const { return dir_ / "cert.der"; }

    // A detached SHA-256 CMS over `content`; `work` holds the command's files.
    core::Bytes cms(const std::string &content, const std::filesystem::path &work) const {
        writeFile(work / "content.bin", content);
        auto p = runProcess({"openssl", "cms", "-sign", "-binary", "-in", (work / "content.bin").string(), "-signer",
                             certFile().string(), "-inkey", keyFile().string(), "-outform", "DER", "-nosmimecap", "-md",
                             "sha256", "-out", (work / "cms.der").string()});
        EXPECT_EQ(p.exitCode, 0) << p.err;
        return core::toBytes(readFile(work / "cms.der"));
    }

private:
    TempDir dir_;
};

}  // namespace tavrel::test
