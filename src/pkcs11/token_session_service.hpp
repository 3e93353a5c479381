// The one owner of login state on the tokens of a module. A C_Logout ends the login of every
// session of a token, whoever opened it, so login, signing and logout on a token are serialised
// here for every front end of the process (window, bridge, command line, batch): a signing
// operation - one file, or a batch of files with one PIN - logs in, signs and logs out while it
// holds the token.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/models.hpp"
#include "core/result.hpp"
#include "core/secure_string.hpp"
#include "pkcs11/pkcs11_library.hpp"

namespace tavrel::pkcs11 {

// A session logged in for one signing operation, handed to the operation's work.
class SignerSession {
public:
    const Pkcs11Session &session() const noexcept { return session_; }
    core::Result<std::vector<Pkcs11CertData>> findCertificates() { return library_.findCertificates(session_); }
    core::Result<PrivateKeyMatch> findPrivateKeyForCert(core::ByteView certificateId) {
        return library_.findPrivateKeyForCert(session_, certificateId);
    }
    // Signs with the key; a key that asks for a login per signature gets it with the same PIN.
    core::Result<core::Bytes> sign(CK_OBJECT_HANDLE key, core::ByteView data, CK_MECHANISM_TYPE mechanism);

private:
    friend class TokenSessionService;
    SignerSession(Pkcs11Library &library, Pkcs11Session &session, const core::SecureString *pin)
        : library_(library), session_(session), pin_(pin) {}

    Pkcs11Library &library_;
    Pkcs11Session &session_;
    const core::SecureString *pin_;  // none on a PIN pad
};

class TokenSessionService {
public:
    explicit TokenSessionService(std::shared_ptr<Pkcs11Library> library) : library_(std::move(library)) {}

    const std::shared_ptr<Pkcs11Library> &library() const noexcept { return library_; }

    // Holds the token of a slot against every other login, signing and logout on it.
    std::unique_lock<std::mutex> lockToken(CK_SLOT_ID slotId);

    // Logs `session` in to the slot's token, opening it first when it is not open. The PIN given
    // is always checked, also when the token is logged in already; a PIN pad gets no PIN from us.
    // A dead session is replaced and then the module reinitialised (three attempts in all); a
    // wrong or locked PIN is reported after a single C_Login. The caller holds `lockToken`.
    core::VoidResult login(CK_SLOT_ID slotId, Pkcs11Session &session, const core::SecureString &pin);

    // One signing operation: holds the token, logs a session of its own in with the PIN, runs
    // `work`, then logs out and closes the session, whatever `work` returned or threw. `work`
    // takes a SignerSession& and returns a core::Result<T>; so does this.
    template <typename Work>
    std::invoke_result_t<Work, SignerSession &> withLoggedInSession(CK_SLOT_ID slotId, const core::SecureString &pin,
                                                                    Work &&work) {
        return withLoggedInSession(slotId, pin, core::PinRisk::any, std::forward<Work>(work));
    }
    // The token's PIN counter is read under the lock just before the login, and a login that
    // `risk` does not allow is refused with a PinException.
    template <typename Work>
    std::invoke_result_t<Work, SignerSession &> withLoggedInSession(CK_SLOT_ID slotId, const core::SecureString &pin,
                                                                    core::PinRisk risk, Work &&work) {
        std::optional<std::invoke_result_t<Work, SignerSession &>> outcome;
        auto status =
            _withLoggedInSession(slotId, pin, risk, [&](SignerSession &signer) { outcome.emplace(work(signer)); });
        if (status.isFailure()) return status.exception();
        return std::move(*outcome);
    }

private:
    core::VoidResult _withLoggedInSession(CK_SLOT_ID slotId, const core::SecureString &pin, core::PinRisk risk,
                                          const std::function<void(SignerSession &)> &work);
    // `given` null: a PIN pad.
    core::VoidResult _login(CK_SLOT_ID slotId, Pkcs11Session &session, const core::SecureString *given);
    // The PIN to hand to C_Login: none when the token has a PIN pad.
    const core::SecureString *_pinFor(CK_SLOT_ID slotId, const core::SecureString &pin);

    const std::shared_ptr<Pkcs11Library> library_;
    std::mutex tokensMutex_;
    std::map<CK_SLOT_ID, std::unique_ptr<std::mutex>> tokens_;
};

}  // namespace tavrel::pkcs11
