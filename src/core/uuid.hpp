// Random (version 4) UUIDs from OpenSSL's generator.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <string>

namespace tavrel::core {

// 36-character lowercase text form, e.g. "3f2b8c1e-9d4a-4e6b-8f1a-2c3d4e5f6a7b".
std::string uuidV4();

}  // namespace tavrel::core
