// The standard Cryptoki declarations, in the platform's own ABI: on Linux CK_ULONG is the
// 64-bit unsigned long and structures are naturally aligned; on Windows the header packs them
// and CK_ULONG is 32 bits wide.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

namespace tavrel::pkcs11 {

// "0x" followed by the value in lowercase hexadecimal without leading zeros.
std::string rvHex(CK_RV rv);

}  // namespace tavrel::pkcs11
