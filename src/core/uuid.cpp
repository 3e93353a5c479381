// The implementation of what uuid.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/uuid.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace tavrel::core {

namespace {

// Random bytes are drawn from OpenSSL in batches per thread: a call into the generator per
// identifier would dominate the cost of logging an entry.
class RandomPool {
public:
    void take(std::uint8_t *out, std::size_t n) {
        if (used_ + n > pool_.size()) refill();
        std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), n, out);
        std::fill_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), n, std::uint8_t{0});
        used_ += n;
    }

private:
    void refill() {
        if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1) {
            // Without a working random generator nothing the product does is safe.
            throw std::runtime_error("random generator unavailable");
        }
        used_ = 0;
    }
    std::array<std::uint8_t, 4096> pool_{};
    std::size_t used_ = pool_.size();
};

}  // namespace

std::string uuidV4() {
    thread_local RandomPool pool;
    std::array<std::uint8_t, 16> b{};
    pool.take(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t pos = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;  // leave the dash
        out[pos++] = kDigits[b[i] >> 4];
        out[pos++] = kDigits[b[i] & 0x0F];
    }
    return out;
}

}  // namespace tavrel::core
