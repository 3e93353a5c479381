// The binding to one PKCS#11 module: loading with an architecture check, the fourteen Cryptoki
// functions bound by their exported names, slots, sessions, login, object search and signing.
//
// Every call into the module goes through one wrapper and is serialised by this object's
// recursive mutex. A caller that runs a sequence of operations which must not interleave with
// another caller's (a login with its retries, a certificate listing, the token steps of a
// signing) holds `lock()` for the whole sequence.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "pkcs11/pkcs11_types.hpp"
#include "platform/shared_library.hpp"

namespace tavrel::pkcs11 {

// The module's exports, looked up one by one by name (C_GetFunctionList is not used: some
// vendor modules fill it incompletely).
struct CryptokiBindings {
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;
};

class Pkcs11Library {
public:
    using SessionPtr = std::shared_ptr<Pkcs11Session>;

    Pkcs11Library() = default;
    // Closes the sessions this instance opened and finalises the module.
    ~Pkcs11Library();
    Pkcs11Library(const Pkcs11Library &) = delete;
    Pkcs11Library &operator=(const Pkcs11Library &) = delete;

    // Holds the module for a sequence of operations.
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

    core::VoidResult load(const std::string &path);
    // Module, bindings and initialisation present.
    bool isLoaded() const;

    core::Result<std::vector<Pkcs11SlotInfo>> getSlots();
    core::Result<SessionPtr> openSession(CK_SLOT_ID slotId);
    // The raw return value of C_Login for the user; `loggedIn` is left to the caller.
    CK_RV loginRaw(const Pkcs11Session &session, const std::string &pin);
    core::VoidResult logout(Pkcs11Session &session);
    core::VoidResult closeSession(Pkcs11Session &session);
    core::VoidResult reinitialize();
    void dispose() noexcept;

    core::Result<std::vector<Pkcs11CertData>> findCertificates(const Pkcs11Session &session);
    core::Result<CK_OBJECT_HANDLE> findPrivateKeyForCert(const Pkcs11Session &session, core::ByteView certificateId);
    core::Result<core::Bytes> sign(const Pkcs11Session &session, CK_OBJECT_HANDLE keyHandle, core::ByteView data,
                                   CK_MECHANISM_TYPE mechanismType);

    // The slots that have a session of this instance open.
    std::vector<CK_SLOT_ID> sessionSlots() const;

private:
    struct KeyHandle {
        CK_OBJECT_HANDLE handle = 0;
        core::Bytes id;
        std::string label;
    };
    class FindOperation;

    // The one gateway into the module.
    template <typename Fn, typename... Args>
    CK_RV _call(Fn CryptokiBindings::*function, Args... args) const;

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
    std::map<CK_SLOT_ID, SessionPtr> sessions_;
};

}  // namespace tavrel::pkcs11
