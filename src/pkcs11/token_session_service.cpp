// Login state of a module's tokens: the per-token lock, the login with its recovery, and the
// log-in / work / log-out frame of a signing operation.
#include "pkcs11/token_session_service.hpp"

#include "core/app_exception.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"

namespace tavrel::pkcs11 {
namespace {

// C_Login is tried again only after an answer that proves the PIN was not checked: the session it
// was given is gone. After any other failure (a general, device or function error) the token may
// have counted a wrong try, and the same PIN again could lock it.
bool pinUnchecked(CK_RV rv) {
    return rv == CKR_SESSION_CLOSED || rv == CKR_SESSION_HANDLE_INVALID;
}

// Logs out on every path out of a signing operation: the next operation on the token, from any
// front end, must give its own PIN.
class LogoutOnExit {
public:
    LogoutOnExit(Pkcs11Library &library, Pkcs11Session &session) : library_(library), session_(session) {}
    ~LogoutOnExit() {
        if (session_.isOpen()) (void)library_.logout(session_);
    }
    LogoutOnExit(const LogoutOnExit &) = delete;
    LogoutOnExit &operator=(const LogoutOnExit &) = delete;

private:
    Pkcs11Library &library_;
    Pkcs11Session &session_;
};

}  // namespace

core::Result<core::Bytes> SignerSession::sign(CK_OBJECT_HANDLE key, core::ByteView data, CK_MECHANISM_TYPE mechanism) {
    return library_.sign(session_, key, data, mechanism, [this] { return library_.contextLogin(session_, pin_); });
}

const core::SecureString *TokenSessionService::_pinFor(CK_SLOT_ID slotId, const core::SecureString &pin) {
    // A reader with its own PIN pad takes the PIN there: C_Login gets no PIN from us.
    const auto token = library_->getSlotInfo(slotId);
    return token.isSuccess() && token.value().protectedAuthenticationPath ? nullptr : &pin;
}

std::unique_lock<std::mutex> TokenSessionService::lockToken(CK_SLOT_ID slotId) {
    std::mutex *token = nullptr;
    {
        std::lock_guard guard(tokensMutex_);
        auto &entry = tokens_[slotId];
        if (!entry) entry = std::make_unique<std::mutex>();
        token = entry.get();
    }
    return std::unique_lock(*token);
}

core::VoidResult TokenSessionService::login(CK_SLOT_ID slotId, Pkcs11Session &session, const core::SecureString &pin) {
    return _login(slotId, session, _pinFor(slotId, pin));
}

core::VoidResult TokenSessionService::_login(CK_SLOT_ID slotId, Pkcs11Session &session,
                                             const core::SecureString *given) {
    Pkcs11Library &library = *library_;
    // The whole sequence runs without another caller's calls into the module in between.
    auto moduleLock = library.lock();
    if (given == nullptr) diag("token has a PIN pad; the PIN is entered on the reader");

    CK_RV last = CKR_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!session.isOpen()) {
            auto opened = library.openSession(slotId);
            if (opened.isFailure()) {
                if (attempt == 2) return opened.exception();
                diag("openSession failed on attempt " + std::to_string(attempt) + ", reinitializing module");
                (void)library.reinitialize();
                continue;
            }
            session = std::move(opened).value();
        }

        last = library.login(session, given);
        if (last == CKR_USER_ALREADY_LOGGED_IN) {
            // Another session of the token (ours or another program's) is logged in; taking that
            // as success would let any PIN sign. Log out and check the PIN we were given.
            diag("C_Login: already logged in, logging out to check the PIN");
            (void)library.logout(session);
            last = library.login(session, given);
        }
        if (last == CKR_OK) return core::ok();
        if (last == CKR_PIN_INCORRECT) return core::PinException(core::Message{"pinIncorrect"});
        if (last == CKR_PIN_LOCKED) return core::PinException(core::Message{"pinLocked"});
        if (attempt == 2 || !pinUnchecked(last)) break;

        diag("C_Login rv=" + rvHex(last) + " on attempt " + std::to_string(attempt) + ", recovering");
        (void)session.close();
        if (attempt == 1) (void)library.reinitialize();
    }
    return core::CryptoException("C_Login failed: " + rvHex(last));
}

core::VoidResult TokenSessionService::_withLoggedInSession(CK_SLOT_ID slotId, const core::SecureString &pin,
                                                           core::PinRisk risk,
                                                           const std::function<void(SignerSession &)> &work) {
    const auto token = lockToken(slotId);
    if (risk != core::PinRisk::any) {
        // Read now, under the lock: a login that ran while this one waited may have used a try.
        const auto flags = library_->getSlotInfo(slotId);
        if (flags.isFailure()) return flags.exception();
        const auto &f = flags.value();
        if (f.userPinLocked || f.userPinFinalTry) return core::PinException(core::Message{"pinNearlyLockedWeb"});
        if (risk == core::PinRisk::notCountLow && f.userPinCountLow && !f.protectedAuthenticationPath) {
            return core::PinException(core::Message{"pinCountLowWeb"});
        }
    }
    // Declared before the guard, so the session is logged out before it is closed.
    Pkcs11Session session;
    const core::SecureString *given = _pinFor(slotId, pin);
    if (auto loggedIn = _login(slotId, session, given); loggedIn.isFailure()) return loggedIn.exception();
    const LogoutOnExit logout(*library_, session);
    SignerSession signer(*library_, session, given);
    work(signer);
    return core::ok();
}

}  // namespace tavrel::pkcs11
