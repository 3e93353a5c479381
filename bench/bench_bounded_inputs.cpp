// What inputs built to exhaust the verifier cost it: time per element of checking XML documents
// of 1,000 to 50,000 elements (canonicalisation must stay linear), and the peak resident set of
// reading 2 GB files that hold nothing (sparse XML and PDF files).
//
//   bench_bounded_inputs [--dir DIR]   DIR holds the generated files (default: a temporary folder)
//
// Two shapes of XML, each under an enveloped-signature reference over the whole document, so every
// element passes through the canonicaliser once per reference:
//   nested   one chain of elements as deep as the document is large; past 256 levels it is
//            refused while it is read, so its figure is the cost of the refusal;
//   stacked  chains 255 deep, one after another: the deepest documents that are checked.
// Every check runs in a child process so that its peak resident set is its own. Build it with the
// release preset: the sanitizers of the ci build multiply both time and memory.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "pdf/pades_extractor.hpp"
#include "xml/xades_verifier.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::bench::inChild;
using tavrel::bench::median;
using tavrel::bench::Run;
constexpr int repetitions = 3;

const std::string kSignature =
    R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>)"
    R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)"
    R"(<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>)"
    R"(<ds:Reference URI=""><ds:Transforms>)"
    R"(<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
    R"(<ds:Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></ds:Transforms>)"
    R"(<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>)"
    R"(<ds:DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=</ds:DigestValue></ds:Reference>)"
    R"(</ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>)";

// `elements` elements in chains of `depth`, inside a root that also holds the signature.
std::string document(std::size_t elements, std::size_t depth) {
    std::string text = "<doc xmlns=\"urn:example\">";
    for (std::size_t done = 0; done < elements;) {
        const std::size_t levels = std::min(depth, elements - done);
        for (std::size_t i = 0; i < levels; ++i) text += "<e n=\"1\">";
        text += "x";
        for (std::size_t i = 0; i < levels; ++i) text += "</e>";
        done += levels;
    }
    return text + kSignature + "</doc>";
}

// 0 when `check` read the input (whatever its verdict), 1 when it refused it with `Refusal`.
template <typename Refusal, typename Check>
int outcome(Check check) {
    try {
        check();
        return 0;
    } catch (const Refusal &) {
        return 1;
    }
}

int checkFile(const fs::path &file) {
    return outcome<tavrel::core::FormatError>([&] { (void)tavrel::xml::XadesVerifier::verifyAllFile(file); });
}

int extractFile(const fs::path &file) {
    return outcome<tavrel::core::FormatError>([&] { (void)tavrel::pdf::PadesExtractor::extractAllFile(file); });
}

template <typename Work>
Run measured(Work work) {
    std::vector<Run> runs;
    for (int i = 0; i < repetitions; ++i) runs.push_back(inChild(work));
    return median(runs);
}

}  // namespace

int main(int argc, char **argv) {
    fs::path dir = fs::temp_directory_path() / ("tavrel-bench-bounded-" + std::to_string(getpid()));
    const bool own = !(argc == 3 && std::strcmp(argv[1], "--dir") == 0);
    if (!own) dir = argv[2];
    fs::create_directories(dir);

    std::printf("XML, enveloped reference over the whole document (median of %d)\n", repetitions);
    std::printf("%-8s %10s %10s %14s %10s %s\n", "shape", "elements", "seconds", "us/element", "peak MB", "outcome");
    for (const std::size_t elements : {1000u, 2000u, 5000u, 10000u, 20000u, 50000u}) {
        for (const auto &[shape, depth] : {std::pair{"nested", elements}, std::pair{"stacked", std::size_t{255}}}) {
            const auto file = dir / ("doc.xml");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << document(elements, depth);
            const auto run = measured([&] { return checkFile(file); });
            std::printf("%-8s %10zu %10.4f %14.3f %10.1f %s\n", shape, elements, run.seconds,
                        run.seconds * 1e6 / static_cast<double>(elements), static_cast<double>(run.maxRssKb) / 1024,
                        run.status == 0   ? "checked"
                        : run.status == 1 ? "refused"
                                          : "FAILED");
        }
    }

    std::printf("\n2 GB sparse files (median of %d)\n", repetitions);
    std::printf("%-6s %10s %10s %s\n", "file", "seconds", "peak MB", "outcome");
    struct Sparse {
        const char *name;
        const char *head;
        int (*check)(const fs::path &);
    };
    const Sparse sparse[] = {{"xml", "<?xml version=\"1.0\"?>\n<doc>", checkFile}, {"pdf", "%PDF-1.7\n", extractFile}};
    for (const auto &s : sparse) {
        const auto file = dir / (std::string("sparse.") + s.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << s.head;
        fs::resize_file(file, std::uint64_t{2} << 30);
        const auto run = measured([&] { return s.check(file); });
        std::printf("%-6s %10.3f %10.1f %s\n", s.name, run.seconds, static_cast<double>(run.maxRssKb) / 1024,
                    run.status == 0   ? "read"
                    : run.status == 1 ? "refused"
                                      : "FAILED");
        fs::remove(file);
    }
    if (own) fs::remove_all(dir);
    return 0;
}
