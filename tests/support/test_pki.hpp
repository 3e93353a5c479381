// A test PKI made by OpenSSL itself (never by our own DER writer), in a temporary folder, with
// validity around the moment the tests run so that nothing ages: a root, an intermediate, RSA and
// EC signers of every size we support, RSA-PSS and Ed25519 keys, a v1 certificate, a serial with
// its top bit set, names in T.61/BMP/UTF-8 and key-usage patterns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/bytes.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::test {

enum class KeyKind { rsa2048, rsa3072, rsa4096, p256, p384, p521, rsaPss, ed25519 };

crypto::EvpPkeyPtr generateKey(KeyKind kind);

struct NameEntry {
    std::string field;  // OpenSSL short name or dotted OID ("CN", "2.5.4.97")
    int type;           // V_ASN1_UTF8STRING, V_ASN1_T61STRING, V_ASN1_BMPSTRING, ...
    std::string bytes;  // the content octets exactly
};

struct CertSpec {
    std::vector<NameEntry> subject;
    bool v1 = false;
    core::Bytes serial;                    // unsigned big-endian; empty: a random 16-byte serial
    std::optional<std::string> notBefore;  // ASN1_TIME text ("491231235959Z"); default: now - 1 day
    std::optional<std::string> notAfter;   // default: now + 365 days
    // Extensions in OpenSSL's configuration syntax: {"keyUsage", "critical,digitalSignature"}.
    std::vector<std::pair<std::string, std::string>> extensions;
    // Extensions given as OID and DER value, for those OpenSSL's configuration cannot write.
    std::vector<std::pair<std::string, core::Bytes>> rawExtensions;
};

struct TestCert {
    crypto::X509Ptr cert;
    crypto::EvpPkeyPtr key;  // shared with other certificates of the same key
    core::Bytes der;
    std::filesystem::path pemFile;
    std::filesystem::path keyFile;
    std::filesystem::path derFile;
};

class TestPki {
public:
    // Built once per test program, on first use (key generation is the slow part).
    static const TestPki &shared();

    const std::filesystem::path &dir() const { return dir_; }
    const TestCert &get(const std::string &name) const { return certs_.at(name); }
    const std::map<std::string, TestCert> &all() const { return certs_; }
    // Names of the end-entity signers: rsa2048, rsa3072, rsa4096, p256, p384, p521.
    static const std::vector<std::string> &signerNames();

    explicit TestPki(std::filesystem::path dir);
    TestCert issue(const std::string &name, const CertSpec &spec, const EVP_PKEY *key, const TestCert *issuer);

private:
    std::filesystem::path dir_;
    std::map<std::string, TestCert> certs_;
};

// A v2 CRL of `issuer` signed with `key`, listing the given serial numbers; by default issued an
// hour ago and current for a day. Offsets are seconds from now; no next update when it is none.
core::Bytes makeCrl(const TestCert &issuer, const EVP_PKEY *key, const EVP_MD *md,
                    const std::vector<std::uint64_t> &revokedSerials, long lastUpdateFromNow = -3600,
                    std::optional<long> nextUpdateFromNow = 86400);

}  // namespace tavrel::test
