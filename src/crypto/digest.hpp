// Message digests by OpenSSL, the one place in the tree that makes them: streaming by the
// product's HashAlgorithm (files are hashed in chunks, so the memory used does not grow with their
// size), and SHA-1 for naming certificates. Depends on core only.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/progress.hpp"

namespace tavrel::crypto {

class Hasher {
public:
    explicit Hasher(core::HashAlgorithm algorithm);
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

    static core::Bytes digest(core::HashAlgorithm algorithm, core::ByteView data) {
        return Hasher(algorithm).update(data).finish();
    }

private:
    struct State;
    explicit Hasher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The digest of a whole file, read in chunks. Throws std::system_error when it cannot be read.
core::Bytes hashFile(const std::filesystem::path &file, core::HashAlgorithm algorithm,
                     const core::ProgressCallback &progress = {});

// SHA-1, only where a certificate is named by its digest (thumbprints, ESS and XAdES certificate
// references): never for anything a signature's strength rests on.
core::Bytes sha1(core::ByteView data);

// OpenSSL's name of the digest ("SHA256"), for the EVP calls that take one.
const char *digestName(core::HashAlgorithm algorithm) noexcept;

}  // namespace tavrel::crypto
