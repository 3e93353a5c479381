// Sessions and login: opening a session, C_Login for the user and for one signature, C_Logout,
// and closing a session through its owner, never by a number the module may have given again.
#include <algorithm>

#include "pkcs11/pkcs11_diagnostics.hpp"
#include "pkcs11/pkcs11_library.hpp"

namespace tavrel::pkcs11 {

using core::CryptoException;

// The shared_ptr keeps the library, and with it the loaded module, alive for as long as the
// session is open.
Pkcs11Session::Pkcs11Session(std::shared_ptr<Pkcs11Library> library, CK_SLOT_ID slotId, CK_SESSION_HANDLE handle,
                             std::uint64_t generation) noexcept
    : library_(std::move(library)), slotId_(slotId), handle_(handle), generation_(generation) {}

Pkcs11Session::~Pkcs11Session() {
    (void)close();
}

// Moving library_ empties it in the source, so the source's destructor finds nothing to close and
// the handle is closed once.
Pkcs11Session::Pkcs11Session(Pkcs11Session &&other) noexcept
    : library_(std::move(other.library_)),
      slotId_(other.slotId_),
      handle_(other.handle_),
      generation_(other.generation_),
      loggedIn_(other.loggedIn_) {
    other.handle_ = CK_INVALID_HANDLE;
    other.loggedIn_ = false;
}

Pkcs11Session &Pkcs11Session::operator=(Pkcs11Session &&other) noexcept {
    // The session held so far is closed before the new one is taken over. Without this check a
    // self-move would close the very session it should keep.
    if (this != &other) {
        (void)close();
        library_ = std::move(other.library_);
        slotId_ = other.slotId_;
        handle_ = other.handle_;
        generation_ = other.generation_;
        loggedIn_ = other.loggedIn_;
        other.handle_ = CK_INVALID_HANDLE;
        other.loggedIn_ = false;
    }
    return *this;
}

// Does nothing for a default-made, moved-from or already closed session, so the destructor may
// follow an explicit call.
core::VoidResult Pkcs11Session::close() {
    if (!library_) return core::ok();
    // Comes before the reset, which may drop the last reference and so destroy the library.
    const CK_RV rv = library_->_closeSession(handle_, generation_);
    library_.reset();
    handle_ = CK_INVALID_HANDLE;
    loggedIn_ = false;
    if (rv != CKR_OK) return CryptoException("C_CloseSession failed: " + rvHex(rv));
    return core::ok();
}

// If a session was opened in generation 2 and reinitialize has moved on to 3, its handle may by
// now name a newer session, so the module is not called.
CK_RV Pkcs11Library::_closeSession(CK_SESSION_HANDLE handle, std::uint64_t generation) noexcept {
    std::lock_guard guard(mutex_);
    // A session of an earlier initialisation is already gone from the module.
    if (generation != generation_) return CKR_OK;
    open_.erase(handle);
    return _call(&CryptokiBindings::C_CloseSession, handle);
}

// The library itself must be owned by a shared_ptr, or shared_from_this throws.
core::Result<Pkcs11Session> Pkcs11Library::openSession(CK_SLOT_ID slotId) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException("PKCS#11 library not loaded");
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    const CK_RV rv = _call(&CryptokiBindings::C_OpenSession, slotId, CK_FLAGS{CKF_SERIAL_SESSION | CKF_RW_SESSION},
                           static_cast<void *>(nullptr), CK_NOTIFY{nullptr}, &handle);
    if (rv != CKR_OK) return CryptoException("C_OpenSession failed: " + rvHex(rv));
    // Recorded so that _endAllSessions knows which slots to close; _closeSession removes the
    // entry.
    open_[handle] = slotId;
    return Pkcs11Session(shared_from_this(), slotId, handle, generation_);
}

CK_RV Pkcs11Library::_login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, const core::SecureString *pin) {
    // The module reads the PIN straight from its wiping buffer; a PIN pad gets no PIN at all.
    auto *bytes = pin != nullptr ? reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(pin->data())) : nullptr;
    const auto length = pin != nullptr ? static_cast<CK_ULONG>(pin->size()) : CK_ULONG{0};
    return _call(&CryptokiBindings::C_Login, handle, userType, bytes, length);
}

// Hands back the raw code, so the caller can tell PIN errors apart. Only CKR_OK sets the flag;
// CKR_USER_ALREADY_LOGGED_IN leaves it as it was.
CK_RV Pkcs11Library::login(Pkcs11Session &session, const core::SecureString *pin) {
    std::lock_guard guard(mutex_);
    const CK_RV rv = _login(session.handle(), CKU_USER, pin);
    if (rv == CKR_OK) session.loggedIn_ = true;
    return rv;
}

// Leaves loggedIn_ alone, since this login serves one operation only. Unlike login it takes no
// lock; sign holds mutex_ while it runs its callback.
CK_RV Pkcs11Library::contextLogin(const Pkcs11Session &session, const core::SecureString *pin) {
    return _login(session.handle(), CKU_CONTEXT_SPECIFIC, pin);
}

core::VoidResult Pkcs11Library::logout(Pkcs11Session &session) {
    std::lock_guard guard(mutex_);
    const CK_RV rv = _call(&CryptokiBindings::C_Logout, session.handle());
    // A user who is not logged in is the state asked for, so that answer counts as success.
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) return CryptoException("C_Logout failed: " + rvHex(rv));
    session.loggedIn_ = false;
    return core::ok();
}

std::vector<CK_SLOT_ID> Pkcs11Library::sessionSlots() const {
    std::lock_guard guard(mutex_);
    std::vector<CK_SLOT_ID> slots;
    // One entry for each open session, so two sessions on slot 1 list it twice.
    for (const auto &[handle, slot] : open_) slots.push_back(slot);
    return slots;
}

}  // namespace tavrel::pkcs11
