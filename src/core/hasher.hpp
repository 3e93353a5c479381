// Streaming message digests by the product's HashAlgorithm: files are hashed in chunks, so the
// memory used does not grow with their size.
#pragma once

#include <filesystem>
#include <memory>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/progress.hpp"

namespace tavrel::core {

class Hasher {
public:
    explicit Hasher(HashAlgorithm algorithm);
    ~Hasher();
    Hasher(Hasher &&) noexcept;
    Hasher &operator=(Hasher &&) noexcept;

    Hasher &update(ByteView data);
    Hasher &update(std::string_view text) { return update(asBytes(text)); }
    // The digest; the hasher is then spent.
    Bytes finish();
    // A second hasher that goes on from what this one has read: digests of data with a common
    // beginning read that beginning once.
    Hasher copy() const;

    static Bytes digest(HashAlgorithm algorithm, ByteView data) { return Hasher(algorithm).update(data).finish(); }

private:
    struct State;
    explicit Hasher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The digest of a whole file, read in chunks. Throws std::system_error when it cannot be read.
Bytes hashFile(const std::filesystem::path &file, HashAlgorithm algorithm, const ProgressCallback &progress = {});

}  // namespace tavrel::core
