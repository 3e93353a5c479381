/*
 * Plays a PKCS#11 token in memory whose answers a test can script. The test-side functions write
 * one shared State and the exported C_ functions read it, under one mutex. An exported token call
 * asks scripted() for a preset result, which may also sleep, and otherwise goes on with its own
 * work. Sessions start in C_OpenSession and live in the open map; a signature runs through
 * C_SignInit, a context-specific C_Login if the key asks for one, and C_Sign. When an environment
 * variable names a folder, C_Initialize adds a certificate and an RSA key that signs through
 * OpenSSL.
 */
#include "fault_module.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace tavrel::test::fault {
namespace {

struct Object {
    CK_OBJECT_HANDLE handle;
    CK_OBJECT_CLASS objectClass;
    Bytes id;
    Bytes value;
    Bytes label;
    bool alwaysAuthenticate = false;
};

// Holds what a test can change, so reset() can drop everything by assigning a fresh State. The
// mutex stays outside because reset() holds it during that assignment.
struct State {
    std::vector<CK_SLOT_ID> slots{1};
    // Indexed by slot, then by the field number of setTokenField; an empty entry means the default
    // text.
    std::map<CK_SLOT_ID, std::array<Bytes, 4>> fields;
    std::map<CK_SLOT_ID, CK_FLAGS> flags;
    std::vector<Object> objects;
    // Function name, then call number, then result. Number 0 stands for every call that has no
    // entry of its own.
    std::map<std::string, std::map<unsigned long, CK_RV>> results;
    // Raised by scripted() alone, so a call that is scripted to fail counts as well.
    std::map<std::string, unsigned long> counts;
    std::map<std::string, unsigned> delays;
    std::vector<std::string> log;
    // A session handle is valid exactly as long as it has an entry here.
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> open;
    // Kept apart from slots, because sessions opened before the removal must still be told that
    // the device is gone.
    std::set<CK_SLOT_ID> removed;
    // The key of a signing in progress, per session, and whether its context-specific login came.
    std::map<CK_SESSION_HANDLE, CK_OBJECT_HANDLE> signing;
    std::set<CK_SESSION_HANDLE> contextLoggedIn;
    bool lastPinWasNull = false;
    // The handles a search has found but not yet handed out, per session.
    std::map<CK_SESSION_HANDLE, std::vector<CK_OBJECT_HANDLE>> searches;
    // Goes up by one per opened session and restarts only with reset(), so a closed handle is not
    // given out again in between.
    CK_SESSION_HANDLE nextSession = 1;
    bool initialized = false;
    CK_RV refuseTemplate = 0;
    Bytes signature = Bytes(64, 0x5A);
    Bytes lastPin;
    Bytes lastData;
    // The private key of the token read from files (loadFileToken), which signs for real.
    CK_OBJECT_HANDLE fileKeyHandle = 0;
    // A PIN with a counter of wrong tries (setPinCounter), per slot: the PIN and the tries left.
    std::map<CK_SLOT_ID, std::pair<Bytes, int>> pins;
    // The count a right PIN restores and the one showTriesLeft compares with; one value for all
    // slots.
    int maxTries = 3;
};

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
// Outlives reset(): the files are read once per process.
std::unique_ptr<EVP_PKEY, KeyDeleter> fileKey;

// Recursive because C_Initialize holds it while loadFileToken calls addObject, which locks it
// again on the same thread.
std::recursive_mutex mutex;
State state;

// Counts the call and gives its scripted result, if any.
bool scripted(const std::string &function, CK_RV &rv) {
    // The number is fixed before any sleep, so calls that overlap during a delay still keep their
    // own place in the script.
    const unsigned long n = ++state.counts[function];
    if (auto delay = state.delays.find(function); delay != state.delays.end()) {
        // Sleeps without the module's lock, so a caller that does not serialise its calls
        // would interleave here.
        const auto ms = delay->second;
        // Gives up one level of the recursive lock, so callers must hold it exactly once or other
        // threads stay shut out during the sleep.
        mutex.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        mutex.lock();
    }
    // Looked up only after the lock is back, so a result set during the sleep takes effect and no
    // iterator is used across it.
    auto it = state.results.find(function);
    if (it == state.results.end()) return false;
    // An exact call number beats the entry for every call: with 0 set to A and 2 set to B, call 1
    // gives A, call 2 gives B and call 3 gives A. Without a match rv stays untouched.
    if (auto exact = it->second.find(n); exact != it->second.end()) {
        rv = exact->second;
        return true;
    }
    if (auto always = it->second.find(0); always != it->second.end()) {
        rv = always->second;
        return true;
    }
    return false;
}

// The caller must hold the mutex.
void note(std::string line) {
    state.log.push_back(std::move(line));
}

std::string hex(unsigned long v) {
    // Room for "0x", the 16 digits of a 64-bit value and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", v);
    return text;
}

// All attributes must match, so an empty template finds every object. Only class and id are
// understood; a template with another type, such as a label, finds nothing.
bool matches(const Object &object, const CK_ATTRIBUTE *templ, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto &a = templ[i];
        const auto *bytes = static_cast<const std::uint8_t *>(a.pValue);
        if (a.type == CKA_CLASS) {
            if (a.ulValueLen != sizeof(CK_OBJECT_CLASS) || bytes == nullptr) return false;
            // Copied out bytewise, since the caller's pointer need not be aligned for a
            // CK_OBJECT_CLASS.
            CK_OBJECT_CLASS wanted;
            std::memcpy(&wanted, bytes, sizeof wanted);
            if (wanted != object.objectClass) return false;
        } else if (a.type == CKA_ID) {
            // Compares lengths as well as bytes. A null pointer counts as an empty id and so
            // matches only objects whose id is empty.
            if (!std::equal(object.id.begin(), object.id.end(), bytes, bytes + (bytes ? a.ulValueLen : 0)))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// The pointer goes into the objects vector: use it under the lock and not past an addObject, which
// may move the elements.
Object *findObject(CK_OBJECT_HANDLE handle) {
    for (auto &o : state.objects) {
        if (o.handle == handle) return &o;
    }
    return nullptr;
}

// What a call on a session meets: an unknown handle, a token that was pulled out, or nothing.
CK_RV sessionState(CK_SESSION_HANDLE session) {
    const auto it = state.open.find(session);
    // Checked before the removal, so a session that was closed is unknown even when its token has
    // been pulled out.
    if (it == state.open.end()) return CKR_SESSION_HANDLE_INVALID;
    if (state.removed.count(it->second) == 1) return CKR_DEVICE_REMOVED;
    return CKR_OK;
}

}  // namespace

void reset() {
    std::lock_guard lock(mutex);
    // Also clears initialized and fileKeyHandle, so the next C_Initialize works again and puts the
    // file token's objects back.
    state = State{};
}

void setResult(const std::string &function, unsigned long call, unsigned long rv) {
    std::lock_guard lock(mutex);
    // CKR_OK is a result like others: the function then returns success early, without filling its
    // outputs.
    state.results[function][call] = rv;
}

void setSlots(const std::vector<unsigned long> &slotIds) {
    std::lock_guard lock(mutex);
    state.slots.assign(slotIds.begin(), slotIds.end());
}

void setTokenField(unsigned long slotId, int field, const Bytes &bytes) {
    std::lock_guard lock(mutex);
    // The field number must be 0 to 3, as it indexes a four-entry array. Empty bytes bring the
    // default text back.
    state.fields[slotId][static_cast<std::size_t>(field)] = bytes;
}

void setTokenFlags(unsigned long slotId, unsigned long flags) {
    std::lock_guard lock(mutex);
    state.flags[slotId] = flags;
}

namespace {
// The same flags that C_GetTokenInfo reports for a slot without an entry, so starting a counter
// changes nothing but the counter bits.
constexpr CK_FLAGS kDefaultFlags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
constexpr CK_FLAGS kPinCounterFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;

// The token's flags told by its counter: low after a wrong try, final with one left, locked at none.
void showTriesLeft(CK_SLOT_ID slot, int left) {
    auto flags = state.flags.count(slot) ? state.flags[slot] : kDefaultFlags;
    // Clears the old counter bits first and keeps the rest. With three tries at most, 3 left shows
    // none, 2 shows COUNT_LOW, 1 adds FINAL_TRY, and 0 shows COUNT_LOW with LOCKED.
    flags &= ~kPinCounterFlags;
    if (left < state.maxTries) flags |= CKF_USER_PIN_COUNT_LOW;
    if (left == 1) flags |= CKF_USER_PIN_FINAL_TRY;
    if (left <= 0) flags |= CKF_USER_PIN_LOCKED;
    state.flags[slot] = flags;
}
}  // namespace

void setPinCounter(unsigned long slotId, const std::string &pin, int tries) {
    std::lock_guard lock(mutex);
    // Set before showTriesLeft, which compares with it; a full counter must not show as low.
    state.maxTries = tries;
    state.pins[slotId] = {Bytes(pin.begin(), pin.end()), tries};
    showTriesLeft(slotId, tries);
}

int pinTriesLeft(unsigned long slotId) {
    std::lock_guard lock(mutex);
    const auto it = state.pins.find(slotId);
    return it == state.pins.end() ? -1 : it->second.second;
}

unsigned long addObject(unsigned long objectClass, const Bytes &id, const Bytes &value, const std::string &label) {
    std::lock_guard lock(mutex);
    // Objects are never removed one by one, so the size gives a fresh handle: 100 for the first,
    // 101 for the second. Zero stays free to mean no key.
    const auto handle = static_cast<CK_OBJECT_HANDLE>(100 + state.objects.size());
    state.objects.push_back(Object{handle, objectClass, id, value, Bytes(label.begin(), label.end())});
    return handle;
}

void setAlwaysAuthenticate(unsigned long handle) {
    std::lock_guard lock(mutex);
    // An unknown handle is ignored.
    if (Object *object = findObject(handle)) object->alwaysAuthenticate = true;
}

void removeToken(unsigned long slotId) {
    std::lock_guard lock(mutex);
    // The open sessions stay in the map, so they go on counting in openSessions() until they are
    // closed.
    state.removed.insert(slotId);
    state.slots.erase(std::remove(state.slots.begin(), state.slots.end(), slotId), state.slots.end());
}

std::size_t openSessions() {
    std::lock_guard lock(mutex);
    return state.open.size();
}

bool lastPinWasNull() {
    std::lock_guard lock(mutex);
    return state.lastPinWasNull;
}

void refuseTemplateSearch(unsigned long rv) {
    std::lock_guard lock(mutex);
    state.refuseTemplate = rv;
}

void setDelay(const std::string &function, unsigned milliseconds) {
    std::lock_guard lock(mutex);
    // The sleep happens in scripted(), so it also comes before a scripted failure.
    state.delays[function] = milliseconds;
}

void setSignatureOutput(const Bytes &bytes) {
    std::lock_guard lock(mutex);
    // Used for keys other than the file token's, which signs for real.
    state.signature = bytes;
}

unsigned long callCount(const std::string &function) {
    std::lock_guard lock(mutex);
    // Context-specific logins are counted under "C_Login context" and are not part of "C_Login".
    auto it = state.counts.find(function);
    return it == state.counts.end() ? 0 : it->second;
}

std::vector<std::string> callLog() {
    std::lock_guard lock(mutex);
    return state.log;
}

Bytes lastPin() {
    std::lock_guard lock(mutex);
    return state.lastPin;
}

Bytes lastSignedData() {
    std::lock_guard lock(mutex);
    return state.lastData;
}

}  // namespace tavrel::test::fault

using namespace tavrel::test::fault;

#ifdef _WIN32
// C linkage keeps the plain names, by which a loader looks the functions up.
#define FAULT_EXPORT extern "C" __declspec(dllexport)
#else
#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// A file that cannot be opened gives an empty result. Binary mode keeps Windows from changing
// line-end bytes in DER data.
Bytes fileBytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process that loads the module by path (a program under test, not a test that links it) gets
// a token that signs for real when TAVREL_FAULT_TOKEN names a folder holding "certificate.der"
// and the RSA key "key.pem": one certificate and its private key, both with the id 01.
void loadFileToken() {
    const char *folder = std::getenv("TAVREL_FAULT_TOKEN");
    // C_Finalize keeps the objects, so without the handle check a second C_Initialize would add
    // the certificate and key again.
    if (folder == nullptr || state.fileKeyHandle != 0) return;
    const std::string dir(folder);
    // The parsed key outlives reset(), so later loads in the same process only add the objects.
    if (!fileKey) {
        const Bytes pem = fileBytes(dir + "/key.pem");
        BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        fileKey.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
    }
    const Bytes certificate = fileBytes(dir + "/certificate.der");
    // Both or neither: without a readable key and certificate no object is added, and C_Initialize
    // still succeeds.
    if (!fileKey || certificate.empty()) return;
    const std::string label = "Fault Token key";
    addObject(CKO_CERTIFICATE, Bytes{1}, certificate, label);
    // The value is left empty, and C_GetAttributeValue calls a private key's value sensitive
    // anyway.
    state.fileKeyHandle = addObject(CKO_PRIVATE_KEY, Bytes{1}, {}, label);
}

// What C_Sign gives for this key: an RSA PKCS#1 v1.5 signature of the DigestInfo with the file
// token's key (none when OpenSSL fails), or the scripted bytes.
std::optional<Bytes> signatureFor(CK_OBJECT_HANDLE key, const CK_BYTE *data, CK_ULONG length) {
    // Zero means that no signing was begun. It needs its own check because fileKeyHandle is also
    // zero after reset(), while fileKey may still be loaded from before.
    if (key == 0 || key != state.fileKeyHandle || !fileKey) return state.signature;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(fileKey.get(), nullptr);
    std::optional<Bytes> out;
    std::size_t size = 0;
    // No digest is set on the context, so OpenSSL pads the input as it stands and the caller must
    // pass a finished DigestInfo. The call with a null buffer only asks for the size.
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &size, data, length) == 1) {
        Bytes bytes(size);
        if (EVP_PKEY_sign(ctx, bytes.data(), &size, data, length) == 1) {
            bytes.resize(size);
            out = std::move(bytes);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace

FAULT_EXPORT CK_RV C_Initialize(void *) {
    std::lock_guard lock(mutex);
    note("C_Initialize");
    CK_RV rv = CKR_OK;
    if (scripted("C_Initialize", rv)) return rv;
    // A second call without C_Finalize between gets this answer and does not load the file token
    // again.
    if (state.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    state.initialized = true;
    loadFileToken();
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_Finalize(void *) {
    std::lock_guard lock(mutex);
    note("C_Finalize");
    CK_RV rv = CKR_OK;
    if (scripted("C_Finalize", rv)) return rv;
    state.initialized = false;
    // Ends the sessions only; objects, slots, scripts and counts last until reset().
    state.open.clear();
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    std::lock_guard lock(mutex);
    note("C_CloseAllSessions slot=" + std::to_string(slot));
    CK_RV rv = CKR_OK;
    if (scripted("C_CloseAllSessions", rv)) return rv;
    for (auto it = state.open.begin(); it != state.open.end();) {
        // erase gives the following entry, so the loop can remove the one it stands on.
        it = it->second == slot ? state.open.erase(it) : std::next(it);
    }
    return CKR_OK;
}

// Reports a read-write public session whatever C_Login did before, and leaves no line in the log.
FAULT_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO *info) {
    std::lock_guard lock(mutex);
    CK_RV rv = CKR_OK;
    if (scripted("C_GetSessionInfo", rv)) return rv;
    // Must come before state.open is indexed, which would otherwise add an entry for an unknown
    // handle.
    if (CK_RV s = sessionState(session); s != CKR_OK) return s;
    *info = CK_SESSION_INFO{state.open[session], CKS_RW_PUBLIC_SESSION, CKF_SERIAL_SESSION | CKF_RW_SESSION, 0};
    return CKR_OK;
}

// A null list asks for the size only. The size query and the fetch count as two calls, so a script
// for call 2 can let the query pass and fail the fetch.
FAULT_EXPORT CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID *list, CK_ULONG *count) {
    std::lock_guard lock(mutex);
    CK_RV rv = CKR_OK;
    if (scripted("C_GetSlotList", rv)) return rv;
    if (list == nullptr) {
        *count = static_cast<CK_ULONG>(state.slots.size());
        return CKR_OK;
    }
    // Reached when the list grew after the size query: with room for 1 and two slots now, the
    // caller gets count 2 and can try again.
    if (*count < state.slots.size()) {
        *count = static_cast<CK_ULONG>(state.slots.size());
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(state.slots.begin(), state.slots.end(), list);
    *count = static_cast<CK_ULONG>(state.slots.size());
    return CKR_OK;
}

// Fills the four text fields and the flags; the rest of the structure stays as the caller passed
// it.
FAULT_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO *info) {
    std::lock_guard lock(mutex);
    CK_RV rv = CKR_OK;
    if (scripted("C_GetTokenInfo", rv)) return rv;
    // Text fields have a fixed width, blanks at the end and no terminator. Longer bytes are cut,
    // so a 40-byte label keeps the first 32.
    auto fill = [](unsigned char *field, std::size_t width, const Bytes &bytes) {
        std::memset(field, ' ', width);
        std::memcpy(field, bytes.data(), std::min(width, bytes.size()));
    };
    const auto it = state.fields.find(slot);
    // Contains the slot number, so tokens in different slots differ by default: slot 2 gives
    // "FAULT-2".
    const std::string serial = "FAULT-" + std::to_string(slot);
    const std::array<Bytes, 4> defaults = {Bytes{'F', 'a', 'u', 'l', 't', ' ', 'T', 'o', 'k', 'e', 'n'},
                                           Bytes{'T', 'a', 'v', 'r', 'e', 'l', ' ', 'T', 'e', 's', 't', 's'},
                                           Bytes{'F', 'a', 'u', 'l', 't'}, Bytes(serial.begin(), serial.end())};
    // Returns a reference into the state or the defaults, both of which outlive the fill calls.
    auto field = [&](std::size_t i) -> const Bytes & {
        if (it != state.fields.end() && !it->second[i].empty()) return it->second[i];
        return defaults[i];
    };
    fill(info->label, sizeof info->label, field(0));
    fill(info->manufacturerID, sizeof info->manufacturerID, field(1));
    fill(info->model, sizeof info->model, field(2));
    fill(info->serialNumber, sizeof info->serialNumber, field(3));
    const auto flags = state.flags.find(slot);
    info->flags = flags != state.flags.end() ? flags->second
                                             : CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS, void *, CK_NOTIFY, CK_SESSION_HANDLE *session) {
    std::lock_guard lock(mutex);
    CK_RV rv = CKR_OK;
    // The line is written after the result is known, because a success logs the new handle and a
    // scripted failure logs its code.
    if (scripted("C_OpenSession", rv)) {
        note("C_OpenSession slot=" + std::to_string(slot) + " rv=" + hex(rv));
        return rv;
    }
    if (state.removed.count(slot) == 1) return CKR_TOKEN_NOT_PRESENT;
    *session = state.nextSession++;
    state.open[*session] = slot;
    note("C_OpenSession slot=" + std::to_string(slot) + " h=" + std::to_string(*session));
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    std::lock_guard lock(mutex);
    note("C_CloseSession h=" + std::to_string(session));
    CK_RV rv = CKR_OK;
    // A scripted failure leaves the session open, and openSessions() still counts it.
    if (scripted("C_CloseSession", rv)) return rv;
    state.signing.erase(session);
    state.contextLoggedIn.erase(session);
    // Taken before the erase, so closing a session of a pulled token reports CKR_DEVICE_REMOVED
    // and still ends it; closing it again gives CKR_SESSION_HANDLE_INVALID.
    const CK_RV before = sessionState(session);
    state.open.erase(session);
    return before;
}

FAULT_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR *pin, CK_ULONG length) {
    std::lock_guard lock(mutex);
    note("C_Login h=" + std::to_string(session) + (user == CKU_CONTEXT_SPECIFIC ? " context" : "") +
         (pin == nullptr ? " no-pin" : ""));
    // Recorded before any result is decided, so a test can see the PIN of a login that fails too.
    state.lastPinWasNull = pin == nullptr;
    if (pin != nullptr)
        state.lastPin.assign(pin, pin + length);
    else
        state.lastPin.clear();
    CK_RV rv = CKR_OK;
    if (scripted(user == CKU_CONTEXT_SPECIFIC ? "C_Login context" : "C_Login", rv)) return rv;
    if (CK_RV s = sessionState(session); s != CKR_OK) return s;
    if (user == CKU_CONTEXT_SPECIFIC) {
        // A context-specific login belongs to a signature that C_SignInit has begun on this
        // session.
        if (state.signing.count(session) == 0) return CKR_OPERATION_NOT_INITIALIZED;
        state.contextLoggedIn.insert(session);
    }
    // A login without a PIN passes by the counter. The session is known to be open here, so
    // indexing adds nothing.
    if (const auto counter = state.pins.find(state.open[session]); counter != state.pins.end() && pin != nullptr) {
        auto &[expected, left] = counter->second;
        // Stays locked even for the right PIN, until setPinCounter or reset().
        if (left <= 0) return CKR_PIN_LOCKED;
        if (Bytes(pin, pin + length) != expected) {
            // left refers into the state, so the decrement is stored. With three tries, wrong PINs
            // give CKR_PIN_INCORRECT at 2 and 1 left, and CKR_PIN_LOCKED at 0.
            showTriesLeft(counter->first, --left);
            return left <= 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
        }
        left = state.maxTries;
        showTriesLeft(counter->first, left);
    }
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session) {
    std::lock_guard lock(mutex);
    note("C_Logout h=" + std::to_string(session));
    CK_RV rv = CKR_OK;
    if (scripted("C_Logout", rv)) return rv;
    return sessionState(session);
}

FAULT_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE *templ, CK_ULONG count) {
    std::lock_guard lock(mutex);
    note("C_FindObjectsInit count=" + std::to_string(count));
    CK_RV rv = CKR_OK;
    if (scripted("C_FindObjectsInit", rv)) return rv;
    // Only a search with a template is refused, so a caller can still list all objects with an
    // empty one.
    if (count > 0 && state.refuseTemplate != 0) return state.refuseTemplate;
    // The matches are collected now, so objects added later do not show up in this search. A
    // search already running on the session is replaced.
    auto &found = state.searches[session];
    found.clear();
    for (const auto &o : state.objects) {
        if (matches(o, templ, count)) found.push_back(o.handle);
    }
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *out, CK_ULONG max, CK_ULONG *count) {
    std::lock_guard lock(mutex);
    note("C_FindObjects max=" + std::to_string(max));
    CK_RV rv = CKR_OK;
    if (scripted("C_FindObjects", rv)) return rv;
    auto &found = state.searches[session];
    // Hands out from the front and removes what it gave. Five matches with max 2 come as 2, 2, 1
    // and then 0, which tells the caller to stop.
    const std::size_t n = std::min<std::size_t>(max, found.size());
    std::copy(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n), out);
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n));
    *count = static_cast<CK_ULONG>(n);
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    std::lock_guard lock(mutex);
    note("C_FindObjectsFinal");
    // Done before the script is asked, so a scripted failure still ends the search.
    state.searches.erase(session);
    CK_RV rv = CKR_OK;
    if (scripted("C_FindObjectsFinal", rv)) return rv;
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *templ,
                                       CK_ULONG count) {
    std::lock_guard lock(mutex);
    CK_RV rv = CKR_OK;
    if (scripted("C_GetAttributeValue", rv)) return rv;
    const Object *object = findObject(handle);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    // One attribute that fails does not stop the others; the result is the code of the last
    // failure.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE &a = templ[i];
        const Bytes *value = nullptr;
        if (a.type == CKA_VALUE && object->objectClass != CKO_PRIVATE_KEY) value = &object->value;
        if (a.type == CKA_ID) value = &object->id;
        if (a.type == CKA_LABEL) value = &object->label;
        // Lives to the end of the loop round, as value may point to it until the copy below.
        const Bytes alwaysAuthenticate{static_cast<std::uint8_t>(object->alwaysAuthenticate ? CK_TRUE : CK_FALSE)};
        if (a.type == CKA_ALWAYS_AUTHENTICATE && object->objectClass == CKO_PRIVATE_KEY) value = &alwaysAuthenticate;
        if (value == nullptr) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // A private key's value exists but may not be read; other attributes without a value
            // count as unknown for this object.
            result = a.type == CKA_VALUE ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        // A null buffer asks for the length, which the caller then uses to size its buffer for a
        // second call.
        if (a.pValue == nullptr) {
            a.ulValueLen = static_cast<CK_ULONG>(value->size());
        } else if (a.ulValueLen < value->size()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::copy(value->begin(), value->end(), static_cast<std::uint8_t *>(a.pValue));
            a.ulValueLen = static_cast<CK_ULONG>(value->size());
        }
    }
    return result;
}

FAULT_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key) {
    std::lock_guard lock(mutex);
    note("C_SignInit mech=" + hex(mechanism->mechanism) + " key=" + std::to_string(key));
    CK_RV rv = CKR_OK;
    if (scripted("C_SignInit", rv)) return rv;
    if (CK_RV s = sessionState(session); s != CKR_OK) return s;
    // The handle is not looked up here; one that matches no object later signs with the scripted
    // bytes.
    state.signing[session] = key;
    // A login holds for one signature, so a new one starts without it.
    state.contextLoggedIn.erase(session);
    return CKR_OK;
}

FAULT_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE *data, CK_ULONG length, CK_BYTE *signature,
                          CK_ULONG *signatureLength) {
    std::lock_guard lock(mutex);
    note("C_Sign len=" + std::to_string(length));
    CK_RV rv = CKR_OK;
    if (scripted("C_Sign", rv)) return rv;
    if (CK_RV s = sessionState(session); s != CKR_OK) return s;
    // A key that asks for a login per signature signs nothing without it.
    if (const auto key = state.signing.find(session); key != state.signing.end()) {
        const Object *object = findObject(key->second);
        if (object != nullptr && object->alwaysAuthenticate && state.contextLoggedIn.count(session) == 0) {
            return CKR_USER_NOT_LOGGED_IN;
        }
    }
    const auto signingKey = state.signing.find(session);
    // Worked out before the buffer is looked at, because its size answers a length query too.
    const auto signed_ = signatureFor(signingKey == state.signing.end() ? 0 : signingKey->second, data, length);
    if (!signed_) return CKR_FUNCTION_FAILED;
    const Bytes &output = *signed_;
    // A length query keeps the key and its login, so the call that follows with a buffer can use
    // them.
    if (signature != nullptr) {
        state.signing.erase(session);
        state.contextLoggedIn.erase(session);
    }
    // Recorded for length queries as well, but not for calls turned away above.
    state.lastData.assign(data, data + length);
    if (signature == nullptr) {
        *signatureLength = static_cast<CK_ULONG>(output.size());
        return CKR_OK;
    }
    if (*signatureLength < output.size()) {
        *signatureLength = static_cast<CK_ULONG>(output.size());
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(output.begin(), output.end(), signature);
    *signatureLength = static_cast<CK_ULONG>(output.size());
    return CKR_OK;
}

// Every conforming module has this entry point, and driver discovery counts only files that
// export it. Callers that bind the functions by name never go through it.
FAULT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    static CK_FUNCTION_LIST functions = [] {
        // Value-initialised, so an entry that is not assigned below is null.
        CK_FUNCTION_LIST f{};
        f.version = {2, 40};
        f.C_Initialize = C_Initialize;
        f.C_Finalize = C_Finalize;
        f.C_GetSlotList = C_GetSlotList;
        f.C_GetTokenInfo = C_GetTokenInfo;
        f.C_OpenSession = C_OpenSession;
        f.C_CloseSession = C_CloseSession;
        f.C_Login = C_Login;
        f.C_Logout = C_Logout;
        f.C_FindObjectsInit = C_FindObjectsInit;
        f.C_FindObjects = C_FindObjects;
        f.C_FindObjectsFinal = C_FindObjectsFinal;
        f.C_GetAttributeValue = C_GetAttributeValue;
        f.C_SignInit = C_SignInit;
        f.C_Sign = C_Sign;
        return f;
    }();
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &functions;
    return CKR_OK;
}
