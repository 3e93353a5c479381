// The implementation of what bytes.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/bytes.hpp"

#include <openssl/crypto.h>

namespace tavrel::core {

void secureWipe(void *data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace tavrel::core
