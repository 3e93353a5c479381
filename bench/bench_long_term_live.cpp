// Long-term PDF signing against live local responders: the same generated PDF signed with the
// SoftHSM2 token at B-T, B-LT and B-LTA through the signing provider, as a person's signing runs,
// with a local timestamp server, an `openssl ocsp` responder for the signer, a CRL and a caIssuers
// download over HTTP. Beside each size it prints the SHA-256 of the file (one hash pass) so that
// the extra cost of the levels can be read against it:
//
//   LT - T    the validation data's round trips (OCSP, CRL, issuer) and the /DSS update's write:
//             the same for any document size
//   LTA - LT  the document timestamp's round trip and its update, plus one more hash of the file
//
// A difference that grows with the document beyond that one hash is a fault.
//
//   bench_long_term_live [MB ...]     (default: 1 10; each figure the median of three signings)
//
// Build it with the release preset (bench/long-term-benchmark does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/digest.hpp"
#include "generated_pdf.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/long_term_pki.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;
using Clock = std::chrono::steady_clock;
constexpr int repetitions = 3;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Setup {
    test::LongTermPki pki{"Tavrel Bench Long Term"};
    test::LocalTsa tsa;
    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokens =
        std::make_shared<pkcs11::Pkcs11TokenProvider>(test::demoToken().module);
    core::CertificateInfo signer;

    Setup() {
        auto list = tokens->getAvailableTokens();
        if (list.isFailure()) fail(list.exception().message());
        for (const auto &token : list.value()) {
            if (token.label != "Tavrel Bench Long Term") continue;
            auto certificates = tokens->getCertificates(token.id);
            if (certificates.isSuccess() && !certificates.value().empty()) signer = certificates.value()[0];
        }
        if (signer.derBytes.empty()) fail("the benchmark token holds no certificate");
    }
    [[noreturn]] static void fail(const std::string &why) {
        std::fprintf(stderr, "bench_long_term_live: %s\n", why.c_str());
        std::exit(1);
    }
};

// Milliseconds of one signing of `input` at `level`; the signed copy is removed.
double signOnce(Setup &setup, const fs::path &input, core::SignatureLevel level) {
    signing::Pkcs11SigningProvider provider(
        setup.tokens, {setup.tsa.url(), std::nullopt, std::nullopt, [&setup] { return setup.pki.anchors; }});
    core::SigningRequest request;
    request.filePath = input.string();
    request.fileName = input.filename().string();
    request.certificate = setup.signer;
    request.signatureType = core::SignatureType::pades;
    request.signatureLevel = level;
    const auto start = Clock::now();
    auto result = provider.sign(request, core::SecureString("1234"), {});
    const double elapsed = millisSince(start);
    if (result.isFailure()) Setup::fail(result.exception().message());
    fs::remove(result.value().outputPath);
    return elapsed;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {1, 10};
    Setup setup;
    const fs::path dir = setup.pki.dir.path();
    std::printf("%6s %10s %10s %10s %10s %10s %10s\n", "MB", "hash_ms", "T_ms", "LT_ms", "LTA_ms", "LT-T", "LTA-LT");
    for (const long mb : sizes) {
        const fs::path input = dir / ("document-" + std::to_string(mb) + ".pdf");
        bench::generatePdf(input, mb);
        std::vector<double> hash, t, lt, lta;
        for (int run = 0; run < repetitions; ++run) {
            auto start = Clock::now();
            (void)crypto::hashFile(input, core::HashAlgorithm::sha256);
            hash.push_back(millisSince(start));
            t.push_back(signOnce(setup, input, core::SignatureLevel::baseline_t));
            lt.push_back(signOnce(setup, input, core::SignatureLevel::baseline_lt));
            lta.push_back(signOnce(setup, input, core::SignatureLevel::baseline_lta));
        }
        const double h = medianOf(hash), mt = medianOf(t), mlt = medianOf(lt), mlta = medianOf(lta);
        std::printf("%6ld %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", mb, h, mt, mlt, mlta, mlt - mt, mlta - mlt);
        fs::remove(input);
    }
    return 0;
}
