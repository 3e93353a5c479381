// The implementation of what digest.hpp declares; it may use core and OpenSSL only.
#include "crypto/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tavrel::crypto {

using core::Bytes;
using core::ByteView;
using core::HashAlgorithm;

struct Hasher::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

namespace {

struct MdFree {
    void operator()(EVP_MD *md) const noexcept { EVP_MD_free(md); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;

// Fetching a digest is a provider lookup; the four we use are fetched once.
const EVP_MD *fetched(const char *name) {
    static const MdPtr cached[] = {
        MdPtr(EVP_MD_fetch(nullptr, "SHA1", nullptr)), MdPtr(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
        MdPtr(EVP_MD_fetch(nullptr, "SHA384", nullptr)), MdPtr(EVP_MD_fetch(nullptr, "SHA512", nullptr))};
    for (const auto &md : cached) {
        if (md && EVP_MD_is_a(md.get(), name)) return md.get();
    }
    throw std::runtime_error("digest unavailable");
}

const EVP_MD *mdOf(HashAlgorithm algorithm) {
    return fetched(digestName(algorithm));
}

}  // namespace

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), mdOf(algorithm), nullptr) != 1) {
        throw std::runtime_error("digest unavailable");
    }
}

Hasher::Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Hasher Hasher::copy() const {
    auto state = std::make_unique<State>();
    if (!state->ctx || EVP_MD_CTX_copy_ex(state->ctx.get(), state_->ctx.get()) != 1) {
        throw std::runtime_error("digest unavailable");
    }
    return Hasher(std::move(state));
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher &&) noexcept = default;
Hasher &Hasher::operator=(Hasher &&) noexcept = default;

Hasher &Hasher::update(ByteView data) {
    if (!data.empty() && EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) {
        throw std::runtime_error("digest failed");
    }
    return *this;
}

Bytes Hasher::finish() {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &length) != 1) throw std::runtime_error("digest failed");
    out.resize(length);
    return out;
}

Bytes hashFile(const std::filesystem::path &file, HashAlgorithm algorithm, const core::ProgressCallback &progress) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + file.string());
    std::error_code sizeError;
    const auto total = progress ? std::filesystem::file_size(file, sizeError) : 0;
    std::uint64_t done = 0;
    Hasher hasher(algorithm);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) continue;
        hasher.update(ByteView(reinterpret_cast<const std::uint8_t *>(buffer.data()), n));
        done += n;
        if (progress) progress(done, std::max<std::uint64_t>(total, done));
    }
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
    return hasher.finish();
}

Bytes sha1(ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, fetched("SHA1"), nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    out.resize(length);
    return out;
}

const char *digestName(HashAlgorithm algorithm) noexcept {
    switch (algorithm) {
        case HashAlgorithm::sha256: return "SHA256";
        case HashAlgorithm::sha384: return "SHA384";
        case HashAlgorithm::sha512: return "SHA512";
    }
    return "SHA256";
}

}  // namespace tavrel::crypto
