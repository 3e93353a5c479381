// Message digests by OpenSSL, the one place in the tree that makes them: streaming (files are
// hashed in chunks, so the memory used does not grow with their size) by the digests signatures
// name, and SHA-1 for naming certificates. Depends on core only.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/progress.hpp"
#include "core/time.hpp"

namespace tavrel::crypto {

// A digest algorithm as a signature names it. What we sign with is core::HashAlgorithm; what we
// read is every digest other producers write and OpenSSL computes, old ones included: whether one
// is still strong enough is for the verdict to say, not for the reader.
class Digest {
public:
    enum class Id : std::uint8_t {
        md5,
        sha1,
        ripemd160,
        sha224,
        sha256,
        sha384,
        sha512,
        sha512_224,
        sha512_256,
        sha3_224,
        sha3_256,
        sha3_384,
        sha3_512,
        shake256,  // with a 512-bit output, as CMS uses it beside Ed448
    };

    constexpr Digest(core::HashAlgorithm hash) noexcept  // NOLINT(google-explicit-constructor)
        : id_(hash == core::HashAlgorithm::sha384   ? Id::sha384
              : hash == core::HashAlgorithm::sha512 ? Id::sha512
                                                    : Id::sha256) {}
    constexpr explicit Digest(Id id) noexcept : id_(id) {}

    constexpr Id id() const noexcept { return id_; }
    const char *opensslName() const noexcept;  // "SHA256", "SHA3-256", "SHAKE256"
    std::string_view label() const noexcept;   // "SHA-256"
    std::string_view oid() const noexcept;
    std::size_t length() const noexcept;
    // The member of the set we sign with; none for any other digest.
    std::optional<core::HashAlgorithm> signingHash() const noexcept;
    // Broken for collisions, or too short for any signature made today: it has a sunset.
    bool weak() const noexcept { return sunset().has_value(); }
    // From when a signature relying on this digest proves nothing, unless something proves that it
    // existed before: the first of January of the year after the digest was given up. The one
    // table of these dates.
    std::optional<core::DateTime> sunset() const noexcept;

    // The digest with this OID; none for any other OID.
    static std::optional<Digest> fromOid(std::string_view oid) noexcept;

    friend constexpr auto operator<=>(Digest, Digest) noexcept = default;

private:
    Id id_;
};

class Hasher {
public:
    explicit Hasher(Digest algorithm);
    ~Hasher();
    Hasher(Hasher &&) noexcept;
    Hasher &operator=(Hasher &&) noexcept;

    Hasher &update(core::ByteView data);
    Hasher &update(std::string_view text) { return update(core::asBytes(text)); }
    // The digest; the hasher is then spent.
    core::Bytes finish();
    // A second hasher that goes on from what this one has read: digests of data with a common
    // beginning read that beginning once.
    Hasher copy() const;

    static core::Bytes digest(Digest algorithm, core::ByteView data) { return Hasher(algorithm).update(data).finish(); }

private:
    struct State;
    explicit Hasher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The digest of a whole file, read in chunks. Throws std::system_error when it cannot be read.
core::Bytes hashFile(const std::filesystem::path &file, Digest algorithm, const core::ProgressCallback &progress = {});

// SHA-1, only where a certificate is named by its digest (thumbprints, ESS and XAdES certificate
// references): never for anything a signature's strength rests on.
core::Bytes sha1(core::ByteView data);

// OpenSSL's name of the digest ("SHA256"), for the EVP calls that take one.
inline const char *digestName(Digest algorithm) noexcept {
    return algorithm.opensslName();
}

}  // namespace tavrel::crypto
