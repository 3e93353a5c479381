// Progress of long work over a file, reported from the thread doing it: bytes done out of all.
// Reporters call it after each chunk; receivers decide how often to show it.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <cstdint>
#include <functional>

namespace tavrel::core {

using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace tavrel::core
