// A PKCS#11 module for tests that shows on demand what real tokens show only on a bad day:
// failing calls on a chosen attempt, slot lists that change between calls, raw token-info bytes,
// many or oversized objects, a refused template search, raw signature output. It is a real
// shared library exporting the Cryptoki functions; tests link it too, so these calls script the
// same instance that the product loads by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::test::fault {

using Bytes = std::vector<std::uint8_t>;

// The module's file, for Pkcs11Library::load.
std::string modulePath();

// Back to one slot (id 1) holding a token "Fault Token", no objects, no scripted results.
void reset();

// `function` answers `rv` on its n-th call (1-based, counted since reset); call 0 means every call.
void setResult(const std::string &function, unsigned long call, unsigned long rv);

void setSlots(const std::vector<unsigned long> &slotIds);
// Raw bytes of a CK_TOKEN_INFO text field (0 label, 1 manufacturerID, 2 model, 3 serialNumber),
// padded with blanks to the field's width.
void setTokenField(unsigned long slotId, int field, const Bytes &bytes);

// CK_TOKEN_INFO.flags of a slot's token (default CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED |
// CKF_USER_PIN_INITIALIZED).
void setTokenFlags(unsigned long slotId, unsigned long flags);

// The slot's token checks the PIN against `pin` and counts wrong tries from `tries`, showing them
// in its flags (COUNT_LOW after a wrong one, FINAL_TRY with one left, LOCKED at none; a right PIN
// resets the count). Without this any PIN logs in.
void setPinCounter(unsigned long slotId, const std::string &pin, int tries);
// The tries left on the slot's counter; -1 without one.
int pinTriesLeft(unsigned long slotId);

// Adds an object and gives its handle. A private key has no readable value.
unsigned long addObject(unsigned long objectClass, const Bytes &id, const Bytes &value, const std::string &label);

// The private key asks for a context-specific login before each C_Sign (CKA_ALWAYS_AUTHENTICATE);
// without one C_Sign answers CKR_USER_NOT_LOGGED_IN.
void setAlwaysAuthenticate(unsigned long handle);

// The token of a slot is pulled out: calls on its sessions answer CKR_DEVICE_REMOVED (closing
// one still ends it), new sessions CKR_TOKEN_NOT_PRESENT, and the slot list no longer has it.
void removeToken(unsigned long slotId);

// Sessions the module holds open.
std::size_t openSessions();
// Whether the last C_Login came without a PIN (a PIN pad login). A context-specific C_Login is
// scripted under the name "C_Login context" and logged as "C_Login h=N context".
bool lastPinWasNull();

// C_FindObjectsInit with a non-empty template answers `rv` (0 turns this off).
void refuseTemplateSearch(unsigned long rv);

// `function` takes this long on every call, as a slow token does.
void setDelay(const std::string &function, unsigned milliseconds);

// What C_Sign gives back.
void setSignatureOutput(const Bytes &bytes);

unsigned long callCount(const std::string &function);
// One line per call: "C_OpenSession slot=1 h=1", "C_Login h=1", "C_Sign mech=0x1041 len=32", ...
std::vector<std::string> callLog();
Bytes lastPin();
Bytes lastSignedData();

}  // namespace tavrel::test::fault
