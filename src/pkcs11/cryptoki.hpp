// The standard Cryptoki declarations, in the platform's own ABI: on Linux CK_ULONG is the
// 64-bit unsigned long and structures are naturally aligned; on Windows the header packs them
// and CK_ULONG is 32 bits wide. Also the one list of the Cryptoki functions we bind.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

namespace tavrel::pkcs11 {

// Every Cryptoki function the product calls. Adding one here adds it to the bindings, to the
// lookup by exported name and to the lookup through C_GetFunctionList.
#define TAVREL_CRYPTOKI_FUNCTIONS(X) \
    X(C_Initialize)                  \
    X(C_Finalize)                    \
    X(C_GetSlotList)                 \
    X(C_GetTokenInfo)                \
    X(C_OpenSession)                 \
    X(C_CloseSession)                \
    X(C_CloseAllSessions)            \
    X(C_GetSessionInfo)              \
    X(C_Login)                       \
    X(C_Logout)                      \
    X(C_FindObjectsInit)             \
    X(C_FindObjects)                 \
    X(C_FindObjectsFinal)            \
    X(C_GetAttributeValue)           \
    X(C_SignInit)                    \
    X(C_Sign)

// The module's functions. Looked up one by one by exported name first (some vendor modules fill
// C_GetFunctionList incompletely), through the function list when a name is missing.
struct CryptokiBindings {
#define TAVREL_CRYPTOKI_MEMBER(name) CK_##name name = nullptr;
    TAVREL_CRYPTOKI_FUNCTIONS(TAVREL_CRYPTOKI_MEMBER)
#undef TAVREL_CRYPTOKI_MEMBER
};

// "0x" followed by the value in lowercase hexadecimal without leading zeros.
std::string rvHex(CK_RV rv);

}  // namespace tavrel::pkcs11
