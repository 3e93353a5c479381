// Batch signing with one login against signing one file at a time, on the SoftHSM2 demo token
// (bench/batch-sign-benchmark prepares it). For N copies of a small PDF it prints the per-file cost
// of: the batch (one login for all), a single in-process signing (log in, sign, log out, as one
// `tavrel-cli sign` of one file does), and the floor of one file - the token's raw signature in an
// open session, hashing the file and writing the signed copy durably.
//
//   bench_batch_sign MODULE PDF [COUNT]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cms/cms_builder.hpp"
#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "platform/pending_file.hpp"
#include "signing/pkcs11_signing_provider.hpp"

namespace fs = std::filesystem;
using namespace tavrel;
using Clock = std::chrono::steady_clock;

namespace {

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
T need(core::Result<T> r, const char *what) {
    if (r.isFailure()) {
        std::cerr << what << ": " << r.exception().message() << '\n';
        std::exit(1);
    }
    return std::move(r).value();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_batch_sign MODULE PDF [COUNT]\n";
        return 2;
    }
    const std::string module = argv[1];
    const fs::path pdf = argv[2];
    const int count = argc > 3 ? std::stoi(argv[3]) : 200;
    const core::SecureString pin("1234");

    auto tokens = std::make_shared<pkcs11::Pkcs11TokenProvider>(module);
    std::string tokenId;
    for (const auto &t : need(tokens->getAvailableTokens(), "tokens")) {
        if (t.label == "Tavrel Demo") tokenId = t.id;
    }
    core::CertificateInfo certificate;
    for (const auto &c : need(tokens->getCertificates(tokenId), "certificates")) {
        if (c.keyAlgorithm == "RSA") certificate = c;
    }
    const fs::path work = fs::temp_directory_path() / ("tavrel-batch-" + core::uuidV4());
    fs::create_directories(work / "in");
    std::vector<core::SigningRequest> requests;
    for (int i = 0; i < count; ++i) {
        const auto file = work / "in" / ("doc" + std::to_string(i) + ".pdf");
        fs::copy_file(pdf, file);
        core::SigningRequest r;
        r.id = core::uuidV4();
        r.filePath = file.string();
        r.fileName = file.filename().string();
        r.certificate = certificate;
        r.signatureType = core::SignatureType::pades;
        requests.push_back(r);
    }

    // The batch: one login for every file.
    fs::create_directories(work / "batch");
    signing::Pkcs11SigningProvider batchSigner(tokens, {}, core::SystemClock::instance(), work / "batch");
    auto start = Clock::now();
    const auto outcomes = batchSigner.signBatch(requests, pin, {}, {});
    const double batchMs = millisSince(start) / count;
    for (const auto &o : outcomes) {
        if (o.isFailure()) {
            std::cerr << "batch: " << o.exception().message() << '\n';
            return 1;
        }
    }

    // One file at a time, each with its own login, as separate `tavrel-cli sign` runs do inside.
    fs::create_directories(work / "single");
    signing::Pkcs11SigningProvider singleSigner(tokens, {}, core::SystemClock::instance(), work / "single");
    start = Clock::now();
    for (const auto &r : requests) need(singleSigner.sign(r, pin), "single");
    const double singleMs = millisSince(start) / count;

    // The floor: the token's signature in an open session, the hash, and the durable write.
    auto sessions = need(tokens->tokenSessions(), "sessions");
    const auto slot = *pkcs11::Pkcs11TokenProvider::_parseSlotId(tokenId);
    const auto id = signing::Pkcs11SigningProvider::_hexToBytes(certificate.id);
    start = Clock::now();
    (void)need(sessions->withLoggedInSession(slot, pin,
                                             [&](pkcs11::SignerSession &token) -> core::Result<int> {
                                                 const auto key = need(token.findPrivateKeyForCert(id), "key");
                                                 const auto info = cms::DigestInfoBuilder::build(
                                                     core::Bytes(32, 7), core::HashAlgorithm::sha256);
                                                 for (int i = 0; i < count; ++i) {
                                                     need(token.sign(key.handle, info, 0x0001), "C_Sign");
                                                 }
                                                 return 0;
                                             }),
               "session");
    const double tokenMs = millisSince(start) / count;
    start = Clock::now();
    for (const auto &r : requests) (void)crypto::hashFile(r.filePath, core::HashAlgorithm::sha256);
    const double hashMs = millisSince(start) / count;
    fs::create_directories(work / "copies");
    start = Clock::now();
    for (const auto &r : requests) {
        platform::PendingFile out(work / "copies" / fs::path(r.filePath).filename());
        fs::copy_file(r.filePath, out.path(), fs::copy_options::overwrite_existing);
        if (auto ec = out.commit()) {
            std::cerr << "write: " << ec.message() << '\n';
            return 1;
        }
    }
    const double writeMs = millisSince(start) / count;
    const double floorMs = tokenMs + hashMs + writeMs;

    std::printf("files: %d copies of %s (%ju bytes)\n", count, pdf.filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(pdf)));
    std::printf("batch, one login        %8.2f ms per file\n", batchMs);
    std::printf("one file per signing    %8.2f ms per file   batch/single = %.2fx\n", singleMs, batchMs / singleMs);
    std::printf("floor: token %.2f + hash %.2f + durable write %.2f = %.2f ms   batch/floor = %.2fx (goal <= 1.10x)\n",
                tokenMs, hashMs, writeMs, floorMs, batchMs / floorMs);
    fs::remove_all(work);
    return 0;
}
