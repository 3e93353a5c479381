// The records of the PKCS#11 binding: token slots, sessions and certificate objects.
#pragma once

#include <string>

#include "core/bytes.hpp"
#include "pkcs11/cryptoki.hpp"

namespace tavrel::pkcs11 {

struct Pkcs11SlotInfo {
    CK_SLOT_ID slotId = 0;
    std::string label;
    std::string manufacturerId;
    std::string model;
    std::string serialNumber;
    bool tokenPresent = true;
    // From CK_TOKEN_INFO.flags.
    bool tokenInitialized = false;
    bool protectedAuthenticationPath = false;
    bool userPinCountLow = false;
    bool userPinFinalTry = false;
    bool userPinLocked = false;
    bool userPinToBeChanged = false;

    friend bool operator==(const Pkcs11SlotInfo &, const Pkcs11SlotInfo &) = default;
};

// One open session. The library's session table and the token provider's cache share the same
// object, so a login seen by the provider is seen by the library when it closes the session.
struct Pkcs11Session {
    CK_SLOT_ID slotId = 0;
    CK_SESSION_HANDLE handle = 0;
    bool loggedIn = false;
};

struct Pkcs11CertData {
    core::Bytes id;     // CKA_ID, possibly empty
    core::Bytes value;  // CKA_VALUE: the DER certificate, never empty
    std::string label;  // possibly empty
};

}  // namespace tavrel::pkcs11
