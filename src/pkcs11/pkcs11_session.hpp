// One open PKCS#11 session, owned by whoever opened it and closed when that owner lets it go:
// on every path out of a signing and when a provider is disposed. Move-only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.hpp"
#include "pkcs11/cryptoki.hpp"

namespace tavrel::pkcs11 {

class Pkcs11Library;

class Pkcs11Session {
public:
    Pkcs11Session() noexcept = default;
    // Closes the session (C_CloseSession only: a C_Logout would end the login of every other
    // session of the token, which belong to other owners).
    ~Pkcs11Session();
    Pkcs11Session(Pkcs11Session &&other) noexcept;
    Pkcs11Session &operator=(Pkcs11Session &&other) noexcept;
    Pkcs11Session(const Pkcs11Session &) = delete;
    Pkcs11Session &operator=(const Pkcs11Session &) = delete;

    bool isOpen() const noexcept { return library_ != nullptr; }
    CK_SLOT_ID slotId() const noexcept { return slotId_; }
    CK_SESSION_HANDLE handle() const noexcept { return handle_; }
    // Whether a login through this session succeeded and no logout through it followed.
    bool loggedIn() const noexcept { return loggedIn_; }

    // Closes now and reports what the module said; the session is closed afterwards either way.
    core::VoidResult close();

private:
    friend class Pkcs11Library;
    Pkcs11Session(std::shared_ptr<Pkcs11Library> library, CK_SLOT_ID slotId, CK_SESSION_HANDLE handle,
                  std::uint64_t generation) noexcept;

    std::shared_ptr<Pkcs11Library> library_;
    CK_SLOT_ID slotId_ = 0;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
    // The library's initialisation this session belongs to: after a reinitialisation the module
    // no longer knows the handle, and the same number may name somebody else's new session.
    std::uint64_t generation_ = 0;
    bool loggedIn_ = false;
};

}  // namespace tavrel::pkcs11
