// What the long-term PDF levels add to a signing, measured on the PDF work in the same run as a
// B-T signing of the same file and the floor of hashing it with `openssl dgst -sha256`:
//
//   T    the signing update with its CMS (prepare + embed)
//   LT   T, then the /DSS update with validation data of typical size
//   LTA  LT, then the document timestamp's update, its hash of the file and its token
//
// LT must cost T plus a small write; LTA must cost LT plus about one more hash of the document.
// The token, the CMS and the network round trips to the timestamp server and the responders take
// the same time for any file size and are not part of these figures (stand-ins of typical size
// take their place).
//
//   bench_long_term [MB ...]   generated classic PDFs of these sizes (default 10)
//
// Each figure is the median of three runs in a child process. Build it with the release preset.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "generated_pdf.hpp"
#include "pdf/pades_helper.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::bench::inChild;
using tavrel::bench::median;
using tavrel::bench::Run;
using tavrel::core::Bytes;
constexpr int repetitions = 3;

enum class Level { t, lt, lta };

// A DER element of `size` bytes: a SEQUENCE around an OCTET STRING.
Bytes standIn(std::size_t size) {
    const std::size_t inner = size - 8;
    Bytes der = {0x30, 0x82, static_cast<std::uint8_t>((size - 4) >> 8), static_cast<std::uint8_t>((size - 4) & 0xFF),
                 0x04, 0x82, static_cast<std::uint8_t>(inner >> 8),      static_cast<std::uint8_t>(inner & 0xFF)};
    der.resize(size, 0x5A);
    return der;
}

int signAt(Level level, const fs::path &input, const fs::path &output) {
    using tavrel::pdf::PadesHelper;
    const auto hash = tavrel::core::HashAlgorithm::sha256;
    auto prepared =
        PadesHelper::prepareForSigning(hash, input, output, std::string("Benchmark"), tavrel::core::nowUtc());
    if (!prepared) return 1;
    const auto cms = standIn(2400);
    if (!PadesHelper::embedSignature(cms, output, prepared.value().hexStringLength, prepared.value().contentsOffset)) {
        return 1;
    }
    if (level == Level::t) return 0;
    // Three certificates, one OCSP answer, one CRL: a signer below an intermediate.
    const tavrel::pdf::DssData data{{standIn(1200), standIn(1100), standIn(900)}, {standIn(1800)}, {standIn(700)}};
    if (!PadesHelper::appendDss(output, data, {cms})) return 1;
    if (level == Level::lt) return 0;
    auto stamp = PadesHelper::prepareDocumentTimestamp(hash, output);
    if (!stamp) return 1;
    return PadesHelper::embedSignature(standIn(4200), output, stamp.value().hexStringLength,
                                       stamp.value().contentsOffset)
               ? 0
               : 1;
}

Run timed(Level level, const fs::path &input, const fs::path &output) {
    fs::remove(output);
    auto run = inChild([&] { return signAt(level, input, output); });
    fs::remove(output);
    return run;
}

Run hashWithOpenssl(const fs::path &input) {
    return inChild([&] {
        execlp("openssl", "openssl", "dgst", "-sha256", "-out", "/dev/null", input.c_str(), nullptr);
        return 127;
    });
}

}  // namespace

int main(int argc, char **argv) {
    const auto folder = fs::temp_directory_path() / ("tavrel-bench-long-term-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {10};
    for (long mb : sizes) {
        const auto input = folder / ("generated-" + std::to_string(mb) + "mb.pdf");
        tavrel::bench::generatePdf(input, mb);
        ::sync();
        std::vector<Run> floors, t, lt, lta;
        for (int i = 0; i < repetitions; ++i) {
            floors.push_back(hashWithOpenssl(input));
            t.push_back(timed(Level::t, input, folder / "signed.pdf"));
            lt.push_back(timed(Level::lt, input, folder / "signed.pdf"));
            lta.push_back(timed(Level::lta, input, folder / "signed.pdf"));
            ::sync();
        }
        const Run f = median(floors), rt = median(t), rlt = median(lt), rlta = median(lta);
        const bool ok = f.status == 0 && rt.status == 0 && rlt.status == 0 && rlta.status == 0;
        std::printf("%4ld MB  openssl dgst %7.3f s  T %7.3f s (%6ld KB)  LT %7.3f s (%6ld KB)  LTA %7.3f s (%6ld KB)\n",
                    mb, f.seconds, rt.seconds, rt.maxRssKb, rlt.seconds, rlt.maxRssKb, rlta.seconds, rlta.maxRssKb);
        std::printf("         LT - T = %.3f s (%.2f hashes of the file)   LTA - LT = %.3f s (%.2f hashes)   %s\n",
                    rlt.seconds - rt.seconds, (rlt.seconds - rt.seconds) / f.seconds, rlta.seconds - rlt.seconds,
                    (rlta.seconds - rlt.seconds) / f.seconds, ok ? "ok" : "FAILED");
        fs::remove(input);
    }
    fs::remove_all(folder);
    return 0;
}
