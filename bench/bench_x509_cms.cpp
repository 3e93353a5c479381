// Certificates parsed per second next to OpenSSL's own d2i_X509 on the same certificates, and CMS
// SignedData built and parsed per second. Build with the release preset; compare the rows of one
// run (our parse should stay within 3x of d2i_X509).
#include <benchmark/benchmark.h>

#include <openssl/x509.h>

#include "cms/cms_builder.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "crypto/digest.hpp"
#include "support/test_pki.hpp"
#include "x509/x509_parser.hpp"

namespace {

using namespace tavrel;

// A mix of what tokens carry: RSA of three sizes, EC of three curves, Turkish names, a CA.
const std::vector<core::Bytes> &certificates() {
    static const std::vector<core::Bytes> certs = [] {
        std::vector<core::Bytes> out;
        const auto &pki = test::TestPki::shared();
        for (const char *name :
             {"rsa2048", "rsa3072", "rsa4096", "p256", "p384", "p521", "t61", "utf8", "qc", "inter"}) {
            out.push_back(pki.get(name).der);
        }
        return out;
    }();
    return certs;
}

void BM_X509Parser_parse(benchmark::State &state) {
    const auto &certs = certificates();
    for (auto _ : state) {
        for (const auto &der : certs) {
            auto info = x509::X509Parser::parse(der, "bench", {});
            benchmark::DoNotOptimize(info);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(certs.size()));
}
BENCHMARK(BM_X509Parser_parse);

void BM_OpenSSL_d2i_X509(benchmark::State &state) {
    const auto &certs = certificates();
    for (auto _ : state) {
        for (const auto &der : certs) {
            const unsigned char *p = der.data();
            X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            benchmark::DoNotOptimize(x);
            X509_free(x);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(certs.size()));
}
BENCHMARK(BM_OpenSSL_d2i_X509);

void BM_CmsBuilder_buildSignedData(benchmark::State &state) {
    const auto &cert = test::TestPki::shared().get("rsa2048").der;
    const auto digest = crypto::Hasher::digest(core::HashAlgorithm::sha256, core::toBytes("document"));
    const core::Bytes signature(256, 0x5A);
    const auto when = core::nowUtc();
    for (auto _ : state) {
        auto cms = cms::CmsBuilder::buildSignedData(digest, core::HashAlgorithm::sha256, signature, cert, when);
        benchmark::DoNotOptimize(cms);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmsBuilder_buildSignedData);

void BM_CmsParser_parse(benchmark::State &state) {
    const auto &cert = test::TestPki::shared().get("rsa2048").der;
    const auto digest = crypto::Hasher::digest(core::HashAlgorithm::sha256, core::toBytes("document"));
    const auto cms = cms::CmsBuilder::buildSignedData(digest, core::HashAlgorithm::sha256, core::Bytes(256, 0x5A), cert,
                                                      core::nowUtc());
    for (auto _ : state) {
        auto parsed = cms::CmsParser::parse(cms);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmsParser_parse);

}  // namespace

BENCHMARK_MAIN();
