// The binding to one PKCS#11 module: loading with an architecture check, the Cryptoki functions
// of `TAVREL_CRYPTOKI_FUNCTIONS`, slots and token flags, sessions, login, object search and
// signing. One instance per module and process (the token provider keys them by canonical
// path), always held by a std::shared_ptr: the sessions it opens keep it alive.
//
// Every call into the module goes through one wrapper and is serialised by this object's
// recursive mutex. A caller that runs a sequence of operations which must not interleave with
// another caller's (a login with its retries, a certificate listing) holds `lock()` for the
// whole sequence; login state is per token and is serialised by `TokenSessionService`.
//
// Sessions are `Pkcs11Session` objects owned by whoever opened them; this object only counts
// them so that `reinitialize` and `dispose` can end them all with C_CloseAllSessions right before
// C_Finalize, and so that a session of an earlier initialisation is never closed by its number.
//
// The code is split by seam: pkcs11_module_loading.cpp (load, bindings, initialisation, slots),
// pkcs11_sessions.cpp (sessions, login, logout) and pkcs11_objects.cpp (object search, key
// lookup, signing).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/secure_string.hpp"
#include "pkcs11/pkcs11_session.hpp"
#include "pkcs11/pkcs11_types.hpp"
#include "platform/shared_library.hpp"

namespace tavrel::pkcs11 {

class Pkcs11Library : public std::enable_shared_from_this<Pkcs11Library> {
public:
    // The login that a key with CKA_ALWAYS_AUTHENTICATE needs between C_SignInit and C_Sign; it
    // gives C_Login's result.
    using ContextLogin = std::function<CK_RV()>;

    Pkcs11Library() = default;
    // Ends every session and finalises the module.
    ~Pkcs11Library();
    Pkcs11Library(const Pkcs11Library &) = delete;
    Pkcs11Library &operator=(const Pkcs11Library &) = delete;

    // Holds the module for a sequence of operations.
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

    core::VoidResult load(const std::string &path);
    // Module, bindings and initialisation present.
    bool isLoaded() const;

    core::Result<std::vector<Pkcs11SlotInfo>> getSlots();
    // The token of one slot, its flags included.
    core::Result<Pkcs11SlotInfo> getSlotInfo(CK_SLOT_ID slotId);

    // A new read-write session of the slot. Needs the library to be held by a std::shared_ptr.
    core::Result<Pkcs11Session> openSession(CK_SLOT_ID slotId);
    // C_Login as the user. `pin` null logs in through the reader's own PIN pad (no PIN from us).
    // The result is C_Login's, unchanged; CKR_OK marks the session logged in.
    CK_RV login(Pkcs11Session &session, const core::SecureString *pin);
    // C_Login for one signature (CKU_CONTEXT_SPECIFIC), after C_SignInit.
    CK_RV contextLogin(const Pkcs11Session &session, const core::SecureString *pin);
    // C_Logout. Ends the login of every session of the token, not only this one.
    core::VoidResult logout(Pkcs11Session &session);
    core::VoidResult closeSession(Pkcs11Session &session) { return session.close(); }
    // Ends every session, finalises and initialises the module again.
    core::VoidResult reinitialize();
    void dispose() noexcept;

    core::Result<std::vector<Pkcs11CertData>> findCertificates(const Pkcs11Session &session);
    core::Result<PrivateKeyMatch> findPrivateKeyForCert(const Pkcs11Session &session, core::ByteView certificateId);
    // C_SignInit, the context-specific login when the key asks for one, and C_Sign.
    core::Result<core::Bytes> sign(const Pkcs11Session &session, CK_OBJECT_HANDLE keyHandle, core::ByteView data,
                                   CK_MECHANISM_TYPE mechanismType, const ContextLogin &contextLogin = {});

    // The slots that have a session of this module open, one entry per session.
    std::vector<CK_SLOT_ID> sessionSlots() const;

private:
    friend class Pkcs11Session;
    struct KeyHandle {
        CK_OBJECT_HANDLE handle = 0;
        core::Bytes id;
        std::string label;
    };
    class FindOperation;

    // The one gateway into the module.
    template <typename Fn, typename... Args>
    CK_RV _call(Fn CryptokiBindings::*function, Args... args) const {
        std::lock_guard guard(mutex_);
        if (!bindings_) return CKR_CRYPTOKI_NOT_INITIALIZED;
        return (bindings_.get()->*function)(args...);
    }

    // C_CloseAllSessions for every slot with a session, then C_Finalize.
    void _endAllSessions() noexcept;
    CK_RV _closeSession(CK_SESSION_HANDLE handle, std::uint64_t generation) noexcept;
    CK_RV _login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, const core::SecureString *pin);

    core::Result<std::vector<CK_OBJECT_HANDLE>> _findAll(const Pkcs11Session &session, CK_ATTRIBUTE *templ,
                                                         CK_ULONG count, CK_ULONG batch, CK_RV &initRv);
    core::Bytes _readAttribute(const Pkcs11Session &session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                               CK_ULONG maxLength);
    std::optional<Pkcs11CertData> _readCertificateAttributes(const Pkcs11Session &session, CK_OBJECT_HANDLE object);
    std::optional<CK_OBJECT_HANDLE> _findPrivateKeyByTemplate(const Pkcs11Session &session, core::ByteView id);
    std::vector<KeyHandle> _enumeratePrivateKeys(const Pkcs11Session &session);
    core::Result<std::vector<Pkcs11CertData>> _findCertificatesNoTemplate(const Pkcs11Session &session);

    mutable std::recursive_mutex mutex_;
    platform::SharedLibrary module_;
    std::unique_ptr<CryptokiBindings> bindings_;
    bool initialized_ = false;
    // Open sessions by handle, with their slot.
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> open_;
    // Bumped whenever the module forgets its sessions (reinitialize, dispose).
    std::uint64_t generation_ = 1;
};

}  // namespace tavrel::pkcs11
