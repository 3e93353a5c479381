// Time and peak memory of preparing and finishing a PDF signature, and of finding the signatures
// again and hashing what they cover (the PDF half of a verification), each against the floor of
// hashing the same file with `openssl dgst -sha256`, measured in the same run.
//
//   bench_pades [MB ...]          generated classic PDFs of these sizes (default 1 100)
//   bench_pades --file PDF ...    existing files
//
// Each figure is the median of three runs. Build it with the release preset: the dev build's
// sanitizers multiply both time and memory.
//
// Signing and extraction run in child processes so that each peak resident set is its own. The CMS is a
// stand-in of typical size: only the PDF work is measured (the token and the CMS take the
// same time for every file size).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "generated_pdf.hpp"
#include "pdf/pades_extractor.hpp"
#include "pdf/pades_helper.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::bench::generatePdf;
using tavrel::bench::inChild;
using tavrel::bench::median;
using tavrel::bench::Run;
constexpr int repetitions = 3;

Run hashWithOpenssl(const fs::path &input);
Run signOnce(const fs::path &input, const fs::path &output, bool keep = false);
Run extractOnce(const fs::path &signedFile);

void report(const fs::path &input, const char *what, const Run &floor, const Run &run, std::uintmax_t size) {
    std::printf("%-28s %-7s %9.1f MB  openssl dgst %7.3f s (%6ld KB)  pades %7.3f s (%6ld KB)  ratio %5.2f  %s\n",
                input.filename().c_str(), what, static_cast<double>(size) / 1048576.0, floor.seconds, floor.maxRssKb,
                run.seconds, run.maxRssKb, run.seconds / floor.seconds,
                run.status == 0 && floor.status == 0 ? "ok" : "FAILED");
}

void measure(const fs::path &input, const fs::path &folder) {
    const auto size = fs::file_size(input);
    // Earlier writes (the generated input) are on the disk first, so their write-back does not
    // land in the middle of a measurement.
    ::sync();
    std::vector<Run> floors, signings;
    for (int i = 0; i < repetitions; ++i) {
        floors.push_back(hashWithOpenssl(input));
        signings.push_back(signOnce(input, folder / "signed.pdf"));
        ::sync();
    }
    report(input, "sign", median(floors), median(signings), size);

    const auto signedFile = folder / "signed-kept.pdf";
    signOnce(input, signedFile, true);
    const auto signedSize = fs::file_size(signedFile);
    ::sync();
    floors.clear();
    std::vector<Run> extractions;
    for (int i = 0; i < repetitions; ++i) {
        floors.push_back(hashWithOpenssl(signedFile));
        extractions.push_back(extractOnce(signedFile));
    }
    report(input, "extract", median(floors), median(extractions), signedSize);
    fs::remove(signedFile);
}

Run hashWithOpenssl(const fs::path &input) {
    return inChild([&] {
        execlp("openssl", "openssl", "dgst", "-sha256", "-out", "/dev/null", input.c_str(), nullptr);
        return 127;
    });
}

// A new output file every time, as a signing writes one.
Run signOnce(const fs::path &input, const fs::path &output, bool keep) {
    fs::remove(output);
    auto run = inChild([&] {
        auto prepared = tavrel::pdf::PadesHelper::prepareForSigning(tavrel::core::HashAlgorithm::sha256, input, output,
                                                                    std::string("Benchmark"), tavrel::core::nowUtc());
        if (!prepared) {
            std::fprintf(stderr, "%s\n", prepared.exception().message().c_str());
            return 1;
        }
        // A SEQUENCE of typical size around an OCTET STRING, so that it reads back as one element.
        tavrel::core::Bytes cms = {0x30, 0x82, 0x09, 0x5C, 0x04, 0x82, 0x09, 0x58};
        cms.resize(2400, 0x5A);
        auto done = tavrel::pdf::PadesHelper::embedSignature(cms, output, prepared.value().hexStringLength,
                                                             prepared.value().contentsOffset);
        return done ? 0 : 1;
    });
    if (!keep) fs::remove(output);
    return run;
}

// Finds every signature and hashes the signed ranges in one pass, as a verification does before
// the CMS checks.
Run extractOnce(const fs::path &signedFile) {
    return inChild([&] {
        try {
            using tavrel::pdf::PadesExtractor;
            const auto found = PadesExtractor::extractAllFile(signedFile);
            std::vector<tavrel::pdf::DigestRequest> requests;
            for (const auto &s : found) requests.push_back({s.byteRange, tavrel::core::HashAlgorithm::sha256});
            const auto digests = PadesExtractor::digestSignedContents(signedFile, requests);
            // The newest is the stand-in signed here; an input signed before adds older ones.
            const auto &s = found.front();
            const bool allSound = std::all_of(found.begin(), found.end(), [](auto &f) { return f.errors.empty(); });
            return allSound && digests.size() == found.size() && s.cms.size() == 2400 && s.warnings.empty() ? 0 : 1;
        } catch (const tavrel::core::FormatError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    });
}

}  // namespace

int main(int argc, char **argv) {
    const auto folder = fs::temp_directory_path() / ("tavrel-bench-pades-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (argc >= 2 && std::strcmp(argv[1], "--file") == 0) {
        for (int i = 2; i < argc; ++i) measure(argv[i], folder);
    } else {
        std::vector<long> sizes;
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
        if (sizes.empty()) sizes = {1, 100};
        for (long mb : sizes) {
            const auto input = folder / ("generated-" + std::to_string(mb) + "mb.pdf");
            generatePdf(input, mb);
            measure(input, folder);
            fs::remove(input);
        }
    }
    fs::remove_all(folder);
    return 0;
}
