// The records of the PKCS#11 binding: token slots and certificate objects.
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

struct Pkcs11CertData {
    core::Bytes id;     // CKA_ID, possibly empty
    core::Bytes value;  // CKA_VALUE: the DER certificate, never empty
    std::string label;  // possibly empty
};

// The private key found for a certificate. `byId` is false when the key was taken only because
// it is the token's one private key: its signature must prove that it belongs to the certificate.
struct PrivateKeyMatch {
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    bool byId = true;
};

}  // namespace tavrel::pkcs11
