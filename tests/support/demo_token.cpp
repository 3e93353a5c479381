/*
 * Builds SoftHSM2 tokens for tests by running command line tools, turning a non-zero exit code
 * into an exception that carries the tool's error output. demoToken() makes the shared token on
 * first use and points SOFTHSM2_CONF at its configuration. The other tokens are added beside it:
 * makeExtraToken() issues a key and certificate from the demo CA, then hands both to
 * importToken().
 */
#include "support/demo_token.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavrel::test {

bool demoTokenAvailable() {
    return true;
}

// The static is initialised once; if the script fails, the exception leaves it unset and the next
// call tries again. The object is never deleted, so the returned reference stays valid until the
// program ends.
const DemoToken &demoToken() {
    // Creating the token takes a few seconds; every test of the program shares it.
    static const DemoToken *token = [] {
        auto *t = new DemoToken;
        const auto r = runProcess(
            {std::string(TAVREL_SOURCE_DIR) + "/scripts/demo-token", "--support-dir", t->support.path().string()});
        if (r.exitCode != 0) throw std::runtime_error("demo-token failed: " + r.err);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // rfind at position 0 is a prefix test. Both prefixes are 14 characters long with the
            // equals sign, so substr(14) leaves just the value.
            if (line.rfind("SOFTHSM2_CONF=", 0) == 0) t->conf = line.substr(14);
            if (line.rfind("PKCS11_MODULE=", 0) == 0) t->module = line.substr(14);
        }
        ::setenv("SOFTHSM2_CONF", t->conf.c_str(), 1);
        return t;
    }();
    return *token;
}

void importToken(const std::string &label, const std::string &pin, const std::filesystem::path &keyPem,
                 const std::filesystem::path &certificateDer, const std::string &keyId,
                 const std::string &certificateId) {
    // This call also sets SOFTHSM2_CONF, which has to happen before the tools below run.
    const DemoToken &demo = demoToken();
    const std::string p8 = (demo.pki() / (label + ".p8")).string();
    // The order matters: the key is first rewritten as unencrypted PKCS#8 for the import, and the
    // token must exist under its label before the key and certificate go in.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", keyPem.string(), "-out", p8},
        {"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", "12345678"},
        {"softhsm2-util", "--import", p8, "--token", label, "--label", label, "--id", keyId, "--pin", pin},
        {"pkcs11-tool", "--module", demo.module, "--token-label", label, "--login", "--pin", pin, "--write-object",
         certificateDer.string(), "--type", "cert", "--id", certificateId, "--label", label},
    };
    for (const auto &step : steps) {
        const auto r = runProcess(step);
        if (r.exitCode != 0) {
            // The .p8 file holds the private key unencrypted, so it is removed on a failed step as
            // well as at the end.
            std::filesystem::remove(p8);
            throw std::runtime_error(step[0] + " failed for the token " + label + ": " + r.err);
        }
    }
    std::filesystem::remove(p8);
}

ExtraToken makeExtraToken(const std::string &label, const std::string &pin, const std::string &keyId,
                          const std::string &certificateId) {
    const DemoToken &demo = demoToken();
    const auto pki = demo.pki();
    const std::string base = (pki / label).string();
    // Each step reads what earlier ones wrote: for the label "x", x.key leads to x.csr, the CA
    // signs that into x.pem, and x.pem is converted to x.der.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", base + ".key"},
        {"openssl", "req", "-new", "-key", base + ".key", "-subj", "/C=TR/O=Tavrel Demo/CN=" + label, "-out",
         base + ".csr"},
        {"openssl", "x509", "-req", "-in", base + ".csr", "-CA", (pki / "ca.pem").string(), "-CAkey",
         (pki / "ca.key").string(), "-CAcreateserial", "-days", "30", "-extfile", (pki / "signer.ext").string(), "-out",
         base + ".pem"},
        {"openssl", "x509", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der"},
    };
    for (const auto &step : steps) {
        const auto r = runProcess(step);
        if (r.exitCode != 0) throw std::runtime_error(step[0] + " failed for the extra token: " + r.err);
    }
    importToken(label, pin, base + ".key", base + ".der", keyId, certificateId);
    // The import has read the key file by now; the .der file stays because the returned ExtraToken
    // refers to it.
    std::filesystem::remove(base + ".key");
    return ExtraToken{label, base + ".der"};
}

}  // namespace tavrel::test
