/*
 * Drives one PKCS#11 module from loading to signature. load resolves the path, checks the
 * architecture, fills the function table and initialises the module; then slots lead to sessions,
 * sessions to certificates and private key handles, and a key handle to sign. Apart from fetching
 * the function list, calls into the module go through _call under one recursive mutex, which a
 * public method can hold while its helpers take it again. Open sessions are kept by slot in
 * sessions_, which reinitialize and dispose walk before C_Finalize. Counts and lengths the module
 * reports are bounded before they size memory.
 */
#include "pkcs11/pkcs11_library.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "crypto/encoding.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"
#include "pkcs11/token_text.hpp"
#include "platform/driver_locations.hpp"
#include "platform/native_library_arch.hpp"

namespace tavrel::pkcs11 {
namespace {

using core::CryptoException;
using core::SigningException;

// First-try buffer sizes, not limits: a 9000-byte certificate misses the 8192-byte buffer and is
// read by the second pass in _readAttribute.
constexpr CK_ULONG kCertificateValueMax = 8192;
constexpr CK_ULONG kIdOrLabelMax = 256;
// A value that does not fit its fixed buffer is read again after a length query; the module's
// answer is never trusted beyond this.
constexpr CK_ULONG kAttributeHardLimit = 1024 * 1024;
// Ceilings on what the module's own numbers can make this process allocate or loop over. A larger
// slot count is cut down, a larger signature length is refused.
constexpr CK_ULONG kMaxSlots = 1024;
constexpr std::size_t kMaxObjects = 65536;
constexpr CK_ULONG kMaxSignatureLength = 65536;
// Handles asked for in one C_FindObjects call. Both batch sizes divide kMaxObjects evenly, so
// _findAll stops at exactly 65536 handles at most.
constexpr CK_ULONG kCertificateBatch = 32;
constexpr CK_ULONG kNoTemplateBatch = 64;

const char *const kNotLoaded = "PKCS#11 library not loaded";

// Wipes its bytes on every path out of scope: the PIN handed to C_Login lives here.
class SecretBuffer {
public:
    // The PIN is copied because C_Login takes a non-const pointer. Copying the buffer itself is
    // disabled, so no further set of PIN bytes arises from it.
    explicit SecretBuffer(const std::string &text) : bytes_(text.begin(), text.end()) {}
    ~SecretBuffer() { core::secureWipe(bytes_.data(), bytes_.size()); }
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;
    CK_UTF8CHAR *data() { return bytes_.data(); }
    CK_ULONG size() const { return static_cast<CK_ULONG>(bytes_.size()); }

private:
    std::vector<CK_UTF8CHAR> bytes_;
};

// Gives nothing for blank text, a missing file, a folder or a link that does not end at a regular
// file. A link is replaced by its direct target, so the architecture check and the loader both
// work on that path.
std::optional<std::filesystem::path> resolveExistingPath(const std::string &path) {
    const std::string trimmed = core::trim(path);
    if (trimmed.empty()) return std::nullopt;
    const std::filesystem::path candidate = platform::pathFromUtf8(trimmed);
    try {
        std::error_code ec;
        if (std::filesystem::is_symlink(candidate, ec)) {
            // This overload throws, for instance when the link vanishes after the check above; the
            // catch turns that into no path.
            auto target = std::filesystem::read_symlink(candidate);
            // A relative target counts from the link's folder, not the working directory:
            // /opt/a/m.so pointing to ../b/m.so becomes /opt/a/../b/m.so, which lexically_normal
            // shortens to /opt/b/m.so.
            if (target.is_relative()) target = candidate.parent_path() / target;
            if (std::filesystem::is_regular_file(target, ec)) return target.lexically_normal();
            return std::nullopt;
        }
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    } catch (const std::exception &) {
        // An unreadable candidate is skipped.
    }
    return std::nullopt;
}

std::string sizeText(std::size_t n) {
    return std::to_string(n);
}

}  // namespace

// C_FindObjectsFinal on every path out of a search, its result ignored.
class Pkcs11Library::FindOperation {
public:
    // Create it only after C_FindObjectsInit has succeeded, since there is no search to end before
    // that.
    FindOperation(const Pkcs11Library &library, CK_SESSION_HANDLE session) : library_(library), session_(session) {}
    ~FindOperation() { finish(); }
    FindOperation(const FindOperation &) = delete;
    FindOperation &operator=(const FindOperation &) = delete;
    // May be called early; active_ then makes the destructor's call do nothing. A session holds
    // one object search at a time, so this one must end before the next C_FindObjectsInit.
    void finish() {
        if (active_) (void)library_._call(&CryptokiBindings::C_FindObjectsFinal, session_);
        active_ = false;
    }

private:
    const Pkcs11Library &library_;
    CK_SESSION_HANDLE session_;
    bool active_ = true;
};

// Takes a pointer to a field of the function table, so the lock and the null check sit in one
// place. Without a table it answers with a Cryptoki code, which is how loginRaw and logout manage
// without an isLoaded check of their own.
template <typename Fn, typename... Args>
CK_RV Pkcs11Library::_call(Fn CryptokiBindings::*function, Args... args) const {
    std::lock_guard guard(mutex_);
    if (!bindings_) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return (bindings_.get()->*function)(args...);
}

Pkcs11Library::~Pkcs11Library() {
    dispose();
}

// A failed C_Initialize leaves the module and the table in place, so initialized_ separates a
// usable library from one that reinitialize can still start.
bool Pkcs11Library::isLoaded() const {
    std::lock_guard guard(mutex_);
    return module_.isLoaded() && bindings_ != nullptr && initialized_;
}

// Works in stages, each with its own error text, and fills the members only once the function
// table is complete. The previous module is gone by then, so a failed load does not fall back to
// it.
core::VoidResult Pkcs11Library::load(const std::string &path) {
    std::lock_guard guard(mutex_);
    dispose();  // a second load starts from the empty state
    const auto resolved = resolveExistingPath(path);
    if (!resolved) {
        return CryptoException("PKCS#11 driver file not found at \"" + path +
                               "\". Verify the path is correct and the app has permission to read it.");
    }
    const std::string shown = platform::pathToUtf8(*resolved);

    const platform::ArchCheck arch = platform::NativeLibraryArch::check(*resolved);
    // A known mismatch stops here, where the message can name both architectures. An undetermined
    // one goes on, and the loader decides.
    if (!arch.compatible && !arch.undetermined) {
        return CryptoException("PKCS#11 driver architecture mismatch. The file at " + shown + " is " + arch.fileArch +
                               " but this process is " + arch.processArch + ". " + "Pick the " + arch.processArch +
                               " driver instead " + platform::NativeLibraryArch::driverLocationAdvice() +
                               ", or install a " + arch.processArch + " build of the driver.");
    }

    std::string loaderError;
    platform::SharedLibrary module = platform::SharedLibrary::open(*resolved, loaderError);
    if (!module.isLoaded()) {
        return CryptoException("Failed to load PKCS#11 driver \"" + shown + "\": " + loaderError + ". " +
                               "Common causes: the DLL is the wrong architecture (32-bit DLL in a 64-bit app, or vice "
                               "versa), the smart card driver is not installed, or a dependent DLL is missing from the "
                               "search path.");
    }

    auto bindings = std::make_unique<CryptokiBindings>();
    std::string missing;
    // Casts each symbol to its slot's own function type and remembers only the first absent name
    // for the error text: with C_Login and C_Sign both absent, the message names C_Login.
    auto bind = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module.symbol(name));
        if (slot == nullptr && missing.empty()) missing = name;
    };
    bind(bindings->C_Initialize, "C_Initialize");
    bind(bindings->C_Finalize, "C_Finalize");
    bind(bindings->C_GetSlotList, "C_GetSlotList");
    bind(bindings->C_GetTokenInfo, "C_GetTokenInfo");
    bind(bindings->C_OpenSession, "C_OpenSession");
    bind(bindings->C_CloseSession, "C_CloseSession");
    bind(bindings->C_Login, "C_Login");
    bind(bindings->C_Logout, "C_Logout");
    bind(bindings->C_FindObjectsInit, "C_FindObjectsInit");
    bind(bindings->C_FindObjects, "C_FindObjects");
    bind(bindings->C_FindObjectsFinal, "C_FindObjectsFinal");
    bind(bindings->C_GetAttributeValue, "C_GetAttributeValue");
    bind(bindings->C_SignInit, "C_SignInit");
    bind(bindings->C_Sign, "C_Sign");
    // One absent export is enough to switch, and the whole table then comes from the function
    // list, so it does not mix two sources.
    if (!missing.empty()) {
        // Some modules (the p11-kit proxy among them) publish their functions only through the
        // function list; take that when the named exports are not there.
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module.symbol("C_GetFunctionList"));
        // Cryptoki allows C_GetFunctionList before C_Initialize. The table below is filled by
        // position, so the order of the list's members must follow the field order of
        // CryptokiBindings.
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (getFunctionList == nullptr || getFunctionList(&list) != CKR_OK || list == nullptr) {
            return CryptoException("Failed to load PKCS#11 library: the module does not export " + missing);
        }
        *bindings = CryptokiBindings{list->C_Initialize,
                                     list->C_Finalize,
                                     list->C_GetSlotList,
                                     list->C_GetTokenInfo,
                                     list->C_OpenSession,
                                     list->C_CloseSession,
                                     list->C_Login,
                                     list->C_Logout,
                                     list->C_FindObjectsInit,
                                     list->C_FindObjects,
                                     list->C_FindObjectsFinal,
                                     list->C_GetAttributeValue,
                                     list->C_SignInit,
                                     list->C_Sign};
        // _call does not check the single pointer it invokes, so a list with even one empty entry
        // has to be rejected here instead of crashing on first use.
        const void *entries[] = {reinterpret_cast<const void *>(bindings->C_Initialize),
                                 reinterpret_cast<const void *>(bindings->C_Finalize),
                                 reinterpret_cast<const void *>(bindings->C_GetSlotList),
                                 reinterpret_cast<const void *>(bindings->C_GetTokenInfo),
                                 reinterpret_cast<const void *>(bindings->C_OpenSession),
                                 reinterpret_cast<const void *>(bindings->C_CloseSession),
                                 reinterpret_cast<const void *>(bindings->C_Login),
                                 reinterpret_cast<const void *>(bindings->C_Logout),
                                 reinterpret_cast<const void *>(bindings->C_FindObjectsInit),
                                 reinterpret_cast<const void *>(bindings->C_FindObjects),
                                 reinterpret_cast<const void *>(bindings->C_FindObjectsFinal),
                                 reinterpret_cast<const void *>(bindings->C_GetAttributeValue),
                                 reinterpret_cast<const void *>(bindings->C_SignInit),
                                 reinterpret_cast<const void *>(bindings->C_Sign)};
        for (const void *entry : entries) {
            if (entry == nullptr) {
                return CryptoException("Failed to load PKCS#11 library: the module does not export " + missing);
            }
        }
    }

    // The members must be set before C_Initialize, because _call reads bindings_. The module moves
    // in together with the table, whose pointers are valid only while it stays loaded.
    module_ = std::move(module);
    bindings_ = std::move(bindings);
    // A null argument tells the module that threads will not enter it at the same time; for calls
    // made through this object, mutex_ keeps that promise.
    const CK_RV rv = _call(&CryptokiBindings::C_Initialize, nullptr);
    // Already initialised counts as success, since other code in the process may have initialised
    // the same module.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return CryptoException("C_Initialize failed: " + rvHex(rv));
    }
    initialized_ = true;
    diag("library initialized from " + shown + ", ulongSize=" + sizeText(sizeof(CK_ULONG)) +
         " entrySize=" + sizeText(sizeof(CK_ATTRIBUTE)));
    return core::ok();
}

// Asks twice in the Cryptoki manner: a null list for the count, then a buffer for the ids. CK_TRUE
// limits both calls to slots with a token present. No token at all is an empty list, not an error.
core::Result<std::vector<Pkcs11SlotInfo>> Pkcs11Library::getSlots() {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);

    CK_ULONG count = 0;
    CK_RV rv = _call(&CryptokiBindings::C_GetSlotList, CK_BBOOL{CK_TRUE}, nullptr, &count);
    if (rv != CKR_OK) return CryptoException("C_GetSlotList count failed: " + rvHex(rv));
    if (count == 0) return std::vector<Pkcs11SlotInfo>{};

    std::vector<CK_SLOT_ID> ids(std::min(count, kMaxSlots));
    // Goes in as the buffer's capacity and comes back as the number of ids written. If a token is
    // pulled between the calls, a count of 3 may become 2, and the resize below drops the unused
    // entry.
    CK_ULONG returned = static_cast<CK_ULONG>(ids.size());
    rv = _call(&CryptokiBindings::C_GetSlotList, CK_BBOOL{CK_TRUE}, ids.data(), &returned);
    if (rv != CKR_OK) return CryptoException("C_GetSlotList failed: " + rvHex(rv));
    ids.resize(std::min<std::size_t>(returned, ids.size()));

    std::vector<Pkcs11SlotInfo> slots;
    for (CK_SLOT_ID id : ids) {
        CK_TOKEN_INFO info{};
        // A token that cannot be read is left out, so it does not hide the others.
        if (_call(&CryptokiBindings::C_GetTokenInfo, id, &info) != CKR_OK) continue;
        // Token texts are fixed-width fields padded with blanks and have no terminating zero, so
        // they cannot be used as C strings.
        slots.push_back(Pkcs11SlotInfo{id, decodeTokenText(info.label), decodeTokenText(info.manufacturerID),
                                       decodeTokenText(info.model), decodeTokenText(info.serialNumber), true});
    }
    return slots;
}

// The caller and sessions_ share the returned object, which lets dispose close a session its
// holder has forgotten. Cryptoki requires the serial flag on every session.
core::Result<Pkcs11Library::SessionPtr> Pkcs11Library::openSession(CK_SLOT_ID slotId) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    const CK_RV rv = _call(&CryptokiBindings::C_OpenSession, slotId, CK_FLAGS{CKF_SERIAL_SESSION | CKF_RW_SESSION},
                           static_cast<void *>(nullptr), CK_NOTIFY{nullptr}, &handle);
    if (rv != CKR_OK) return CryptoException("C_OpenSession failed: " + rvHex(rv));
    auto session = std::make_shared<Pkcs11Session>(Pkcs11Session{slotId, handle, false});
    // The table holds the latest session of a slot. Opening slot 3 twice leaves the second one
    // here, and the first stays with whoever holds it.
    sessions_[slotId] = session;
    return session;
}

// Hands back C_Login's code unchanged, so the caller can tell a wrong PIN from a locked one. It
// does not touch loggedIn: closeSession logs out only if the caller has set that flag.
CK_RV Pkcs11Library::loginRaw(const Pkcs11Session &session, const std::string &pin) {
    std::lock_guard guard(mutex_);
    SecretBuffer buffer(pin);
    return _call(&CryptokiBindings::C_Login, session.handle, CK_USER_TYPE{CKU_USER}, buffer.data(), buffer.size());
}

// A user who is not logged in counts as success, since the wanted state already holds. After any
// other error loggedIn keeps its value.
core::VoidResult Pkcs11Library::logout(Pkcs11Session &session) {
    std::lock_guard guard(mutex_);
    const CK_RV rv = _call(&CryptokiBindings::C_Logout, session.handle);
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) return CryptoException("C_Logout failed: " + rvHex(rv));
    session.loggedIn = false;
    return core::ok();
}

// Logout comes first because it needs a live handle. Its result is ignored, so a failed logout
// does not keep the session open.
core::VoidResult Pkcs11Library::closeSession(Pkcs11Session &session) {
    std::lock_guard guard(mutex_);
    if (session.loggedIn) (void)logout(session);
    // The result is examined only after the table entry is gone, so a failed close leaves nothing
    // for dispose to close again.
    const CK_RV rv = _call(&CryptokiBindings::C_CloseSession, session.handle);
    // Only this session's entry goes: a newer session of the same slot stays in the table.
    if (auto it = sessions_.find(session.slotId); it != sessions_.end() && it->second.get() == &session) {
        sessions_.erase(it);
    }
    if (rv != CKR_OK) return CryptoException("C_CloseSession failed: " + rvHex(rv));
    return core::ok();
}

// Restarts the loaded module without opening its file again. It needs only the bindings, so it
// also works after load failed at C_Initialize. Sessions opened earlier are ended, and callers
// must open new ones.
core::VoidResult Pkcs11Library::reinitialize() {
    std::lock_guard guard(mutex_);
    if (!bindings_) return CryptoException(kNotLoaded);
    const auto snapshot = sessions_;
    // The results are ignored: a handle may already be dead, for instance after the token was
    // removed, and C_Finalize follows anyway.
    for (const auto &[slot, session] : snapshot) (void)_call(&CryptokiBindings::C_CloseSession, session->handle);
    sessions_.clear();
    if (initialized_) {
        (void)_call(&CryptokiBindings::C_Finalize, nullptr);
        // Cleared before the new C_Initialize, so that a failure there leaves isLoaded false.
        initialized_ = false;
    }
    const CK_RV rv = _call(&CryptokiBindings::C_Initialize, nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return CryptoException("C_Initialize failed: " + rvHex(rv));
    }
    initialized_ = true;
    diag("library reinitialized");
    return core::ok();
}

// Can be called before any load and more than once; without bindings it only resets members that
// are already empty. load calls it with the mutex held, which the recursive mutex permits.
void Pkcs11Library::dispose() noexcept {
    std::lock_guard guard(mutex_);
    if (bindings_) {
        // closeSession erases from sessions_, which would invalidate an iterator over the map
        // itself. The copy also keeps each session object alive through its own close.
        const auto snapshot = sessions_;
        for (const auto &[slot, session] : snapshot) (void)closeSession(*session);
        if (initialized_) (void)_call(&CryptokiBindings::C_Finalize, nullptr);
    }
    sessions_.clear();
    initialized_ = false;
    // The table goes before the module, because its pointers lead into the module's code.
    bindings_.reset();
    module_.reset();
}

std::vector<CK_SLOT_ID> Pkcs11Library::sessionSlots() const {
    std::lock_guard guard(mutex_);
    std::vector<CK_SLOT_ID> slots;
    for (const auto &[slot, session] : sessions_) slots.push_back(slot);
    return slots;
}

// ---- objects, keys and signing -------------------------------------------------------------

core::Result<std::vector<CK_OBJECT_HANDLE>> Pkcs11Library::_findAll(const Pkcs11Session &session, CK_ATTRIBUTE *templ,
                                                                    CK_ULONG count, CK_ULONG batch, CK_RV &initRv) {
    // A refused search is reported through initRv beside an empty success, so callers must look at
    // initRv before the result. This lets findCertificates tell a rejected template from a search
    // that broke off.
    initRv = _call(&CryptokiBindings::C_FindObjectsInit, session.handle, templ, count);
    if (initRv != CKR_OK) return std::vector<CK_OBJECT_HANDLE>{};
    FindOperation operation(*this, session.handle);
    // Asked again until the module gives fewer handles than there is room for, so no object is
    // lost however many the token holds.
    std::vector<CK_OBJECT_HANDLE> handles;
    std::vector<CK_OBJECT_HANDLE> chunk(batch);
    CK_RV rv = CKR_OK;
    // With a batch of 32 and 70 objects the rounds give 32, 32 and 6, and the short round ends the
    // loop. Exactly 64 objects take a third round that gives 0.
    while (handles.size() < kMaxObjects) {
        CK_ULONG found = 0;
        rv = _call(&CryptokiBindings::C_FindObjects, session.handle, chunk.data(), batch, &found);
        if (rv != CKR_OK) break;
        // A module that claims more handles than it was given room for would otherwise send the
        // insert past the end of chunk.
        found = std::min(found, batch);
        handles.insert(handles.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(found));
        if (found < batch) break;
    }
    operation.finish();
    // An error in a later round discards the handles already gathered, so an interrupted search
    // does not pass for a complete one.
    if (rv != CKR_OK) return CryptoException("C_FindObjects failed: " + rvHex(rv));
    return handles;
}

// Takes one module call when the value fits maxLength and three when it does not. An empty result
// covers an absent, unreadable, zero-length or oversized value as well as a failed call; callers
// cannot tell these apart.
core::Bytes Pkcs11Library::_readAttribute(const Pkcs11Session &session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                          CK_ULONG maxLength) {
    core::Bytes value(maxLength);
    CK_ATTRIBUTE attribute{type, value.data(), maxLength};
    CK_RV rv = _call(&CryptokiBindings::C_GetAttributeValue, session.handle, object, &attribute, CK_ULONG{1});
    // A module may signal a short buffer by an error or by CKR_OK with a larger length.
    // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG, so without its own test it would look
    // like an oversized value.
    if (rv == CKR_BUFFER_TOO_SMALL ||
        (rv == CKR_OK && attribute.ulValueLen > maxLength && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION)) {
        // Larger than the buffer sized for tokens: ask for the length, then read it whole.
        CK_ATTRIBUTE query{type, nullptr, 0};
        rv = _call(&CryptokiBindings::C_GetAttributeValue, session.handle, object, &query, CK_ULONG{1});
        if (rv != CKR_OK || query.ulValueLen == 0 || query.ulValueLen > kAttributeHardLimit) return {};
        value.assign(query.ulValueLen, 0);
        attribute = CK_ATTRIBUTE{type, value.data(), query.ulValueLen};
        rv = _call(&CryptokiBindings::C_GetAttributeValue, session.handle, object, &attribute, CK_ULONG{1});
        // The limit grows with the buffer: for a 9000-byte value the check below must compare
        // against 9000, not 8192.
        maxLength = query.ulValueLen;
    }
    if (rv != CKR_OK || attribute.ulValueLen == 0 || attribute.ulValueLen > maxLength) return {};
    value.resize(attribute.ulValueLen);
    return value;
}

// CKA_VALUE is read first and decides alone; without it the other two reads are skipped. A missing
// ID or label only leaves its field empty.
std::optional<Pkcs11CertData> Pkcs11Library::_readCertificateAttributes(const Pkcs11Session &session,
                                                                        CK_OBJECT_HANDLE object) {
    core::Bytes value = _readAttribute(session, object, CKA_VALUE, kCertificateValueMax);
    if (value.empty()) return std::nullopt;
    core::Bytes id = _readAttribute(session, object, CKA_ID, kIdOrLabelMax);
    const core::Bytes label = _readAttribute(session, object, CKA_LABEL, kIdOrLabelMax);
    return Pkcs11CertData{std::move(id), std::move(value), decodeLabel(label)};
}

// Searches by class first and falls back to listing all objects only when the module refuses to
// start that search. An error during the search itself is returned to the caller.
core::Result<std::vector<Pkcs11CertData>> Pkcs11Library::findCertificates(const Pkcs11Session &session) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ{CKA_CLASS, &certificateClass, sizeof certificateClass};
    CK_RV initRv = CKR_OK;
    auto handles = _findAll(session, &templ, 1, kCertificateBatch, initRv);
    if (initRv != CKR_OK) {
        diag("C_FindObjectsInit with template failed: " + rvHex(initRv) + ", trying no-template...");
        return _findCertificatesNoTemplate(session);
    }
    diag("C_FindObjectsInit OK with CKA_CLASS template");
    if (handles.isFailure()) return handles.exception();

    diag("found " + std::to_string(handles.value().size()) + " certificates");
    std::vector<Pkcs11CertData> certificates;
    std::size_t i = 0;
    for (CK_OBJECT_HANDLE handle : handles.value()) {
        // An exception while reading one object is logged and costs only that certificate.
        try {
            if (auto certificate = _readCertificateAttributes(session, handle)) {
                diag("cert[" + std::to_string(i) + "] handle=" + std::to_string(handle) +
                     " label=" + certificate->label + " valueLen=" + std::to_string(certificate->value.size()));
                certificates.push_back(std::move(*certificate));
            }
        } catch (const std::exception &e) {
            diag("Error reading cert handle=" + std::to_string(handle) + ": " + e.what());
        }
        ++i;
    }
    return certificates;
}

// A null template with count 0 matches every object the session can see. The class is not queried;
// an object is kept when its CKA_VALUE can be read.
core::Result<std::vector<Pkcs11CertData>> Pkcs11Library::_findCertificatesNoTemplate(const Pkcs11Session &session) {
    CK_RV initRv = CKR_OK;
    auto handles = _findAll(session, nullptr, 0, kNoTemplateBatch, initRv);
    if (initRv != CKR_OK) return CryptoException("C_FindObjectsInit (no template) failed: " + rvHex(initRv));
    if (handles.isFailure()) return handles.exception();

    const std::size_t n = handles.value().size();
    diag("no-template search found " + std::to_string(n) + " objects total");
    std::vector<Pkcs11CertData> certificates;
    std::size_t i = 0;
    for (CK_OBJECT_HANDLE handle : handles.value()) {
        diag("trying object[" + std::to_string(i) + "] handle=" + std::to_string(handle));
        try {
            if (auto certificate = _readCertificateAttributes(session, handle)) {
                diag("certificate found: label=" + certificate->label +
                     ", valueLen=" + std::to_string(certificate->value.size()));
                certificates.push_back(std::move(*certificate));
            } else {
                diag("object[" + std::to_string(i) + "] not a certificate");
            }
        } catch (const std::exception &e) {
            diag("Error processing object handle=" + std::to_string(handle) + ": " + e.what());
        }
        ++i;
    }
    diag("found " + std::to_string(certificates.size()) + " certificates from " + std::to_string(n) + " objects");
    return certificates;
}

// Gives none both for a refused search and for no match, because findPrivateKeyForCert goes on to
// enumerate the keys in either case.
std::optional<CK_OBJECT_HANDLE> Pkcs11Library::_findPrivateKeyByTemplate(const Pkcs11Session &session,
                                                                         core::ByteView id) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // Cryptoki attributes hold non-const pointers, so the ID is copied. An empty ID becomes a null
    // pointer with length 0.
    core::Bytes idCopy(id.begin(), id.end());
    CK_ATTRIBUTE templ[2] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_ID, idCopy.empty() ? nullptr : idCopy.data(), static_cast<CK_ULONG>(idCopy.size())}};
    const CK_RV initRv = _call(&CryptokiBindings::C_FindObjectsInit, session.handle, templ, CK_ULONG{2});
    if (initRv != CKR_OK) {
        diag("C_FindObjectsInit (priv by CKA_ID) failed: " + rvHex(initRv));
        return std::nullopt;
    }
    FindOperation operation(*this, session.handle);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    // There is room for one handle, so the first match is taken and further keys with the same ID
    // go unnoticed.
    const CK_RV rv = _call(&CryptokiBindings::C_FindObjects, session.handle, &handle, CK_ULONG{1}, &found);
    operation.finish();
    if (rv == CKR_OK && found == 1) {
        diag("private key matched by CKA_ID strict template, handle=" + std::to_string(handle));
        return handle;
    }
    return std::nullopt;
}

// A failed search gives an empty list, the same as a token without visible keys. A key whose ID
// cannot be read is still listed, with an empty ID.
std::vector<Pkcs11Library::KeyHandle> Pkcs11Library::_enumeratePrivateKeys(const Pkcs11Session &session) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ{CKA_CLASS, &keyClass, sizeof keyClass};
    CK_RV initRv = CKR_OK;
    auto handles = _findAll(session, &templ, 1, kCertificateBatch, initRv);
    if (initRv != CKR_OK) {
        diag("C_FindObjectsInit (enum priv keys) failed: " + rvHex(initRv));
        return {};
    }
    if (handles.isFailure()) return {};
    std::vector<KeyHandle> keys;
    for (CK_OBJECT_HANDLE handle : handles.value()) {
        core::Bytes id = _readAttribute(session, handle, CKA_ID, kIdOrLabelMax);
        const core::Bytes label = _readAttribute(session, handle, CKA_LABEL, kIdOrLabelMax);
        keys.push_back(KeyHandle{handle, std::move(id), decodeLabel(label)});
    }
    return keys;
}

// Tries three ways in falling order of certainty: the module's own match by ID, a byte comparison
// over all visible keys, then the sole key on the token.
core::Result<CK_OBJECT_HANDLE> Pkcs11Library::findPrivateKeyForCert(const Pkcs11Session &session,
                                                                    core::ByteView certificateId) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);

    if (auto handle = _findPrivateKeyByTemplate(session, certificateId)) return *handle;

    const std::vector<KeyHandle> keys = _enumeratePrivateKeys(session);
    diag("enumerated " + std::to_string(keys.size()) + " private key object(s) on token");
    for (const auto &key : keys) {
        diag("  key handle=" + std::to_string(key.handle) + " idHex=" + crypto::toHexLower(key.id) + " label=\"" +
             key.label + "\"");
    }
    // Tokens commonly hide private keys until the user has logged in, hence the hint about the
    // PIN.
    if (keys.empty()) return CryptoException("No private key objects visible on token. Ensure PIN login succeeded.");
    for (const auto &key : keys) {
        // Both ranges have an end, so lengths must agree too: ID 01 does not match 01 00, while
        // two empty IDs do match.
        if (std::equal(key.id.begin(), key.id.end(), certificateId.begin(), certificateId.end())) {
            diag("private key matched by exact CKA_ID byte compare, handle=" + std::to_string(key.handle));
            return key.handle;
        }
    }
    // The ID is disregarded here: a certificate with ID 01 gets the only key even if that key's ID
    // is 02. With keys 02 and 03 the choice would be a guess, so the search fails.
    if (keys.size() == 1) {
        diag("only one private key on token, using handle=" + std::to_string(keys.front().handle) + " as fallback");
        return keys.front().handle;
    }
    return CryptoException("No matching private key found for this certificate");
}

// Three calls make one signature: C_SignInit, C_Sign for the length, C_Sign for the bytes. The
// lock is held throughout, because the signing state lives in the session and another call could
// disturb it.
core::Result<core::Bytes> Pkcs11Library::sign(const Pkcs11Session &session, CK_OBJECT_HANDLE keyHandle,
                                              core::ByteView data, CK_MECHANISM_TYPE mechanismType) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);

    // The mechanism carries no parameters, and the data is passed on as given, without hashing or
    // padding here.
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    CK_RV rv = _call(&CryptokiBindings::C_SignInit, session.handle, &mechanism, keyHandle);
    if (rv != CKR_OK) return SigningException("C_SignInit failed: " + rvHex(rv));

    core::Bytes input(data.begin(), data.end());
    CK_ULONG length = 0;
    // A null output only asks for the length. By the standard this leaves the signing operation
    // active, so no second C_SignInit is needed.
    rv = _call(&CryptokiBindings::C_Sign, session.handle, input.data(), static_cast<CK_ULONG>(input.size()),
               static_cast<CK_BYTE_PTR>(nullptr), &length);
    if (rv != CKR_OK) return SigningException("C_Sign (get length) failed: " + rvHex(rv));
    // Checked before the allocation, since the number comes straight from the module.
    if (length == 0 || length > kMaxSignatureLength) {
        return SigningException("C_Sign (get length) failed: the module reported " + std::to_string(length) +
                                " signature bytes");
    }
    core::Bytes signature(length);
    // length goes in as the buffer's capacity and comes back as the bytes written, for example 256
    // for a 2048-bit RSA key.
    rv = _call(&CryptokiBindings::C_Sign, session.handle, input.data(), static_cast<CK_ULONG>(input.size()),
               signature.data(), &length);
    if (rv != CKR_OK) return SigningException("C_Sign failed: " + rvHex(rv));
    // The final length may be shorter than announced. The minimum keeps a larger one from padding
    // the signature with zero bytes.
    signature.resize(std::min<std::size_t>(length, signature.size()));
    return signature;
}

}  // namespace tavrel::pkcs11
