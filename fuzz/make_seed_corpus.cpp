// Writes seed inputs for the fuzz targets from a freshly made test PKI: every test certificate, and
// SignedData from our builder (RSA and EC, with and without a timestamp-token attribute). The
// seeds in corpus/ were made with it; run it again to refresh them.
#include <fstream>
#include <iostream>

#include "cms/cms_builder.hpp"
#include "cms/cms_verifier.hpp"
#include "crypto/digest.hpp"
#include "support/test_pki.hpp"

int main(int argc, char **argv) {
    using namespace tavrel;
    if (argc != 3) {
        std::cerr << "usage: make_seed_corpus CERT_DIR CMS_DIR\n";
        return 2;
    }
    auto write = [](const std::filesystem::path &file, const core::Bytes &bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const auto &pki = test::TestPki::shared();
    for (const auto &[name, cert] : pki.all()) write(std::filesystem::path(argv[1]) / (name + ".der"), cert.der);

    const auto digest = crypto::Hasher::digest(core::HashAlgorithm::sha256, core::toBytes("seed"));
    const core::Bytes token = {0x30, 0x03, 0x06, 0x01, 0x00};
    for (const char *name : {"rsa2048", "p384", "v1", "topbit"}) {
        const auto &cert = pki.get(name).der;
        const core::Bytes signature(std::string(name).starts_with("p") ? 72 : 256, 0x5A);
        write(std::filesystem::path(argv[2]) / (std::string(name) + ".p7s"),
              cms::CmsBuilder::buildSignedData(digest, core::HashAlgorithm::sha256, signature, cert, core::nowUtc()));
        write(std::filesystem::path(argv[2]) / (std::string(name) + "-ts.p7s"),
              cms::CmsBuilder::buildSignedData(digest, core::HashAlgorithm::sha512, signature, cert, core::nowUtc(),
                                               core::ByteView(token)));
    }
    return 0;
}
