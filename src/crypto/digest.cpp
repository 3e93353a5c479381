// The implementation of what digest.hpp declares; it may use core and OpenSSL only.
#include "crypto/digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tavrel::crypto {

using core::Bytes;
using core::ByteView;
using core::HashAlgorithm;

// Computes message digests through OpenSSL and describes the algorithms it can name. One constant
// table, indexed by the algorithm's id, supplies names, OIDs, lengths and sunset years, and a
// cache built from it holds the fetched OpenSSL objects. A Hasher owns one OpenSSL context: it is
// initialised on construction, fed by updates and ended by a single finish, or branched before
// that by copy. hashFile feeds a Hasher chunk by chunk, while sha1 makes a one-shot call.
struct Hasher::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    std::size_t xofLength = 0;  // the output asked of an extendable-output function; 0 for the others
};

namespace {

struct MdFree {
    void operator()(EVP_MD *md) const noexcept { EVP_MD_free(md); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;

struct DigestEntry {
    Digest::Id id;
    const char *opensslName;
    std::string_view label;
    std::string_view oid;
    std::size_t length;
    // The day from which a signature relying on the digest proves nothing unless something proves
    // it existed before (0: none). MD5 after its collisions of 2004; RIPEMD-160 when the
    // qualified-signature algorithm catalogues dropped it at the end of 2010; SHA-1 when signing with
    // it was disallowed at the end of 2013.
    int sunsetYear = 0;
};

constexpr DigestEntry kDigests[] = {
    {Digest::Id::md5, "MD5", "MD5", "1.2.840.113549.2.5", 16, 2005},
    {Digest::Id::sha1, "SHA1", "SHA-1", "1.3.14.3.2.26", 20, 2014},
    {Digest::Id::ripemd160, "RIPEMD160", "RIPEMD-160", "1.3.36.3.2.1", 20, 2011},
    {Digest::Id::sha224, "SHA224", "SHA-224", "2.16.840.1.101.3.4.2.4", 28},
    {Digest::Id::sha256, "SHA256", "SHA-256", "2.16.840.1.101.3.4.2.1", 32},
    {Digest::Id::sha384, "SHA384", "SHA-384", "2.16.840.1.101.3.4.2.2", 48},
    {Digest::Id::sha512, "SHA512", "SHA-512", "2.16.840.1.101.3.4.2.3", 64},
    {Digest::Id::sha512_224, "SHA512-224", "SHA-512/224", "2.16.840.1.101.3.4.2.5", 28},
    {Digest::Id::sha512_256, "SHA512-256", "SHA-512/256", "2.16.840.1.101.3.4.2.6", 32},
    {Digest::Id::sha3_224, "SHA3-224", "SHA3-224", "2.16.840.1.101.3.4.2.7", 28},
    {Digest::Id::sha3_256, "SHA3-256", "SHA3-256", "2.16.840.1.101.3.4.2.8", 32},
    {Digest::Id::sha3_384, "SHA3-384", "SHA3-384", "2.16.840.1.101.3.4.2.9", 48},
    {Digest::Id::sha3_512, "SHA3-512", "SHA3-512", "2.16.840.1.101.3.4.2.10", 64},
    {Digest::Id::shake256, "SHAKE256", "SHAKE256", "2.16.840.1.101.3.4.2.12", 64},
};
constexpr std::size_t kDigestCount = sizeof kDigests / sizeof kDigests[0];
// entryOf and mdOf index the table by id, so a row out of step with the enum would describe
// another algorithm; this stops the build instead. A new id needs its row at the same position.
static_assert([] {
    for (std::size_t i = 0; i < kDigestCount; ++i) {
        if (static_cast<std::size_t>(kDigests[i].id) != i) return false;
    }
    return true;
}());

const DigestEntry &entryOf(Digest digest) noexcept {
    return kDigests[static_cast<std::size_t>(digest.id())];
}

// Fetching a digest is a provider lookup: each is fetched once, when first used.
const EVP_MD *mdOf(Digest digest) {
    // The first call fetches the whole table, and other threads wait until it is done. An
    // algorithm OpenSSL does not offer is kept as a null pointer, so it fails only when asked for.
    // The cache owns the objects; callers must not free what they get.
    static const auto cached = [] {
        std::array<MdPtr, kDigestCount> out;
        for (std::size_t i = 0; i < kDigestCount; ++i) {
            out[i] = MdPtr(EVP_MD_fetch(nullptr, kDigests[i].opensslName, nullptr));
        }
        ERR_clear_error();  // a build without one of the old digests simply cannot read it
        return out;
    }();
    const auto &md = cached[static_cast<std::size_t>(digest.id())];
    if (!md) throw std::runtime_error("digest unavailable");
    return md.get();
}

}  // namespace

const char *Digest::opensslName() const noexcept {
    return entryOf(*this).opensslName;
}

std::string_view Digest::label() const noexcept {
    return entryOf(*this).label;
}

std::string_view Digest::oid() const noexcept {
    return entryOf(*this).oid;
}

std::size_t Digest::length() const noexcept {
    return entryOf(*this).length;
}

std::optional<core::DateTime> Digest::sunset() const noexcept {
    const int year = entryOf(*this).sunsetYear;
    if (year == 0) return std::nullopt;
    return core::DateTime(std::chrono::sys_days(std::chrono::year(year) / std::chrono::January / 1));
}

std::optional<HashAlgorithm> Digest::signingHash() const noexcept {
    switch (id_) {
        case Id::sha256: return HashAlgorithm::sha256;
        case Id::sha384: return HashAlgorithm::sha384;
        case Id::sha512: return HashAlgorithm::sha512;
        default: return std::nullopt;
    }
}

std::optional<Digest> Digest::fromOid(std::string_view oid) noexcept {
    for (const auto &entry : kDigests) {
        if (entry.oid == oid) return Digest(entry.id);
    }
    return std::nullopt;
}

Hasher::Hasher(Digest algorithm) : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), mdOf(algorithm), nullptr) != 1) {
        throw std::runtime_error("digest unavailable");
    }
    // SHAKE256 has no fixed output size, so the 64 bytes from the table are noted for finish,
    // which has to pass them to OpenSSL.
    if (algorithm.id() == Digest::Id::shake256) state_->xofLength = algorithm.length();
}

Hasher::Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Duplicates the running state, so both hashers go on separately: feed a common prefix, copy, then
// give each its own ending. It has to happen before finish.
Hasher Hasher::copy() const {
    auto state = std::make_unique<State>();
    if (!state->ctx || EVP_MD_CTX_copy_ex(state->ctx.get(), state_->ctx.get()) != 1) {
        throw std::runtime_error("digest unavailable");
    }
    // A fresh State starts with 0, which would send the copy of a SHAKE256 hasher down the
    // fixed-length path in finish.
    state->xofLength = state_->xofLength;
    return Hasher(std::move(state));
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from hasher has no state and must be assigned a new one before it is used again.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher &&) noexcept = default;
Hasher &Hasher::operator=(Hasher &&) noexcept = default;

Hasher &Hasher::update(ByteView data) {
    // An empty view may carry a null pointer, so it is skipped; the digest is the same without it.
    if (!data.empty() && EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) {
        throw std::runtime_error("digest failed");
    }
    return *this;
}

Bytes Hasher::finish() {
    if (state_->xofLength != 0) {
        Bytes out(state_->xofLength);
        if (EVP_DigestFinalXOF(state_->ctx.get(), out.data(), out.size()) != 1)
            throw std::runtime_error("digest failed");
        return out;
    }
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &length) != 1) throw std::runtime_error("digest failed");
    out.resize(length);
    return out;
}

Bytes hashFile(const std::filesystem::path &file, Digest algorithm, const core::ProgressCallback &progress) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + file.string());
    std::error_code sizeError;
    const auto total = progress ? std::filesystem::file_size(file, sizeError) : 0;
    std::uint64_t done = 0;
    Hasher hasher(algorithm);
    std::vector<char> buffer(1 << 16);
    // A short last read sets the end and fail flags but still delivers bytes, so they are hashed
    // before the stream is tested again. 100000 bytes arrive as 65536 and 34464; an empty file
    // gives the digest of no data and no progress call.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) continue;
        hasher.update(ByteView(reinterpret_cast<const std::uint8_t *>(buffer.data()), n));
        done += n;
        // The size was taken before reading, so for a file that grows meanwhile the total is
        // raised to keep it from falling below the bytes done.
        if (progress) progress(done, std::max<std::uint64_t>(total, done));
    }
    // The loop ends both at the end of the file and on a read error; without this test the digest
    // of a partly read file would be returned as the whole file's.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
    return hasher.finish();
}

Bytes sha1(ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, mdOf(Digest(Digest::Id::sha1)), nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    // Cuts the buffer from the largest digest size to the 20 bytes SHA-1 wrote.
    out.resize(length);
    return out;
}

}  // namespace tavrel::crypto
