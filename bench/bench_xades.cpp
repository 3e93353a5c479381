// Time and peak memory of checking an enveloping XAdES document with XadesVerifier::verifyAllFile,
// against `xmlsec1 --verify` on the same document and against the floor of hashing the signed
// file with `openssl dgst -sha256`, all measured in the same run.
//
//   bench_xades [--keep] [MB ...]   files of these sizes (default 1 100), signed by XadesBuilder;
//                                   --keep leaves the documents and the certificate in place
//
// Each figure is the median of three runs; every check runs in a child process so that its peak
// resident set is its own. Build it with the release preset: the dev build's sanitizers multiply
// both time and memory.
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "crypto/openssl.hpp"
#include "xml/token_sign.hpp"
#include "xml/xades_builder.hpp"
#include "xml/xades_verifier.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::bench::inChild;
using tavrel::bench::median;
using tavrel::bench::Run;
// An odd count gives a true middle: median() sorts by time and takes index 3 / 2 = 1, which drops
// one slow and one fast outlier.
constexpr int repetitions = 3;

// Incompressible bytes, so the Base64 text is what a real binary file gives.
void generateData(const fs::path &file, long megabytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string chunk(1024 * 1024, '\0');
    // The xorshift state must not start at zero, or it would stay zero. The seed is the same on
    // each call, so a size always gives the same file, and a larger file begins with the bytes of
    // a smaller one.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (long m = 0; m < megabytes; ++m) {
        for (auto &c : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state);
        }
        out << chunk;
    }
}

// The key is held parsed for signing in this process, the certificate as DER for XadesBuilder, and
// certFile stays on disk for xmlsec1 to read.
struct Signer {
    fs::path keyFile, certFile;
    tavrel::crypto::EvpPkeyPtr key;
    tavrel::core::Bytes certDer;
};

// Makes a throwaway RSA key and self-signed certificate with the openssl tool, then loads both.
// The files must outlive the measurements, so main removes the folder last.
Signer makeSigner(const fs::path &folder) {
    Signer s{folder / "key.pem", folder / "cert.pem", {}, {}};
    const auto made = inChild([&] {
        execlp("openssl", "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Benchmark Signer",
               "-days", "2", "-keyout", s.keyFile.c_str(), "-out", s.certFile.c_str(), nullptr);
        // Reached only when execlp fails. 127 is the shell's code for a command not found, and
        // inChild hands it back as the status.
        return 127;
    });
    if (made.status != 0) throw std::runtime_error("openssl req failed");
    std::FILE *f = std::fopen(s.keyFile.c_str(), "r");
    s.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    f = std::fopen(s.certFile.c_str(), "r");
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char *der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so the bytes are copied into
    // certDer and the buffer is released with OPENSSL_free.
    const int length = i2d_X509(cert, &der);
    s.certDer.assign(der, der + length);
    OPENSSL_free(der);
    X509_free(cert);
    return s;
}

// Signing takes three steps: prepare yields the hash to sign, tokenSign signs it with the key, and
// assemble writes the document. The data file is passed to the first and last steps and must not
// change in between.
void signFile(const Signer &signer, const fs::path &data, const fs::path &document) {
    using namespace tavrel;
    const auto prepared = xml::XadesBuilder::prepare(data, core::HashAlgorithm::sha256, "application/octet-stream",
                                                     signer.certDer, core::nowUtc());
    const auto signature = test::tokenSign(signer.key.get(), prepared.hashToSign, core::HashAlgorithm::sha256);
    std::ofstream out(document, std::ios::binary | std::ios::trunc);
    xml::XadesBuilder::assemble(prepared, signature, data, out);
}

Run hashWithOpenssl(const fs::path &data) {
    return inChild([&] {
        execlp("openssl", "openssl", "dgst", "-sha256", "-out", "/dev/null", data.c_str(), nullptr);
        return 127;
    });
}

// The outcome travels through the child's exit code: 0 when references and signature hold without
// warnings, 1 when one of these fails, 2 when the document is malformed.
Run verifyWithXadesVerifier(const fs::path &document) {
    return inChild([&] {
        try {
            const auto results = tavrel::xml::XadesVerifier::verifyAllFile(document);
            const bool clean = std::all_of(results.begin(), results.end(), [](const auto &r) {
                return r.referencesValid && r.signatureValid && r.warnings.empty();
            });
            return clean ? 0 : 1;
        } catch (const tavrel::core::FormatError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    });
}

Run verifyWithXmlsec(const fs::path &document, const fs::path &certFile) {
    return inChild([&] {
        const int devNull = ::open("/dev/null", O_WRONLY);
        // Descriptors survive exec, so pointing 2 at /dev/null here drops the messages xmlsec1
        // writes to standard error.
        dup2(devNull, 2);
        // The id-attr options tell xmlsec1 which elements carry an Id, since without a DTD it
        // could not resolve the signature's same-document references. The self-signed certificate
        // is given as its own root.
        execlp("xmlsec1", "xmlsec1", "--verify", "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object",
               "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem", certFile.c_str(),
               document.c_str(), nullptr);
        return 127;
    });
}

void measure(const Signer &signer, long megabytes, const fs::path &folder, bool keep) {
    const auto data = folder / ("data-" + std::to_string(megabytes) + "mb.bin");
    const auto document = folder / ("signed-" + std::to_string(megabytes) + "mb.xml");
    generateData(data, megabytes);
    signFile(signer, data, document);
    ::sync();
    std::vector<Run> floors, ours, xmlsec;
    // The three programs take turns within each round, so a drift in machine load or file caching
    // falls on all of them and not on one.
    for (int i = 0; i < repetitions; ++i) {
        floors.push_back(hashWithOpenssl(data));
        ours.push_back(verifyWithXadesVerifier(document));
        xmlsec.push_back(verifyWithXmlsec(document, signer.certFile));
    }
    // The median is chosen by time, so the memory printed belongs to that same run and is not a
    // median of its own.
    const auto floor = median(floors);
    const auto o = median(ours);
    const auto x = median(xmlsec);
    std::printf("%5ld MB data, %7.1f MB document\n", megabytes,
                static_cast<double>(fs::file_size(document)) / 1048576.0);
    std::printf("  openssl dgst     %7.3f s  %8ld KB                %s\n", floor.seconds, floor.maxRssKb,
                floor.status == 0 ? "ok" : "FAILED");
    std::printf("  XadesVerifier    %7.3f s  %8ld KB  ratio %6.2f  %s\n", o.seconds, o.maxRssKb,
                o.seconds / floor.seconds, o.status == 0 ? "valid" : "FAILED");
    std::printf("  xmlsec1 --verify %7.3f s  %8ld KB  ratio %6.2f  %s\n", x.seconds, x.maxRssKb,
                x.seconds / floor.seconds, x.status == 0 ? "valid" : "FAILED");
    std::printf("  xmlsec1 / XadesVerifier: %.2fx the time, %.2fx the peak memory\n", x.seconds / o.seconds,
                static_cast<double>(x.maxRssKb) / static_cast<double>(o.maxRssKb));
    // The raw data goes after each size even with --keep, so the large inputs do not pile up on
    // disk.
    fs::remove(data);
    if (!keep) fs::remove(document);
}

}  // namespace

int main(int argc, char **argv) {
    // The process id keeps the folders of parallel runs apart.
    const auto folder = fs::temp_directory_path() / ("tavrel-bench-xades-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<long> sizes;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep") {
            keep = true;
        } else {
            sizes.push_back(std::atol(argv[i]));
        }
    }
    if (sizes.empty()) sizes = {1, 100};
    // One key and certificate serve all sizes, so key generation happens once and outside the
    // measurements.
    const auto signer = makeSigner(folder);
    for (long mb : sizes) measure(signer, mb, folder, keep);
    if (keep) {
        std::printf("kept in %s\n", folder.c_str());
    } else {
        fs::remove_all(folder);
    }
    return 0;
}
