// The token and certificate provider over a PKCS#11 module. Tokens are named "slot-" + slot id.
// The module of a path is loaded once per process, keyed by its canonical path, and shared by
// every provider together with its TokenSessionService, which serialises login and logout on a
// token across providers. Each provider owns the sessions it opens (one per slot, kept for
// certificate listings and the window's login) and closes them when it is disposed or destroyed;
// other providers' sessions stay as they are. A login always checks the PIN given, retries
// through dead sessions and a stalled module, and reports a wrong or locked PIN after a single
// C_Login.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/providers.hpp"
#include "pkcs11/pkcs11_library.hpp"
#include "pkcs11/token_session_service.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::pkcs11 {

class Pkcs11TokenProvider : public core::TokenProvider, public core::CertificateProvider {
public:
    // Turns a certificate object's DER into a CertificateInfo (value, token id, CKA_ID).
    using CertificateParser =
        std::function<core::Result<core::CertificateInfo>(core::ByteView, const std::string &, core::ByteView)>;

    explicit Pkcs11TokenProvider(std::optional<std::string> modulePath,
                                 CertificateParser parser = &x509::X509Parser::parse);
    // Closes this provider's sessions.
    ~Pkcs11TokenProvider() override = default;

    core::Result<std::vector<core::TokenInfo>> getAvailableTokens() override;
    core::VoidResult login(const std::string &tokenId, const core::SecureString &pin) override;
    core::VoidResult logout(const std::string &tokenId) override;
    core::Result<std::vector<core::CertificateInfo>> getCertificates(const std::string &tokenId) override;

    // This provider's session of a slot, or none.
    const Pkcs11Session *getSession(CK_SLOT_ID slotId) const;
    // The library this provider uses, once loaded.
    std::shared_ptr<Pkcs11Library> library() const;
    // The login owner of the module's tokens; loads the module when needed.
    core::Result<std::shared_ptr<TokenSessionService>> tokenSessions();
    // Closes this provider's sessions and forgets the module; other providers are not affected.
    void dispose();

    // Disposes every module loaded in this process and forgets them.
    static void disposeSharedLibraries();

    // The slot id of a token id: the first "slot-(\d+)" anywhere in it.
    static std::optional<CK_SLOT_ID> _parseSlotId(const std::string &tokenId);

private:
    core::Result<std::shared_ptr<TokenSessionService>> _ensureLoaded();

    const std::optional<std::string> modulePath_;
    const CertificateParser parser_;
    const unsigned long instance_;
    mutable std::mutex mutex_;
    std::shared_ptr<TokenSessionService> service_;
    std::map<CK_SLOT_ID, Pkcs11Session> sessions_;
};

}  // namespace tavrel::pkcs11
