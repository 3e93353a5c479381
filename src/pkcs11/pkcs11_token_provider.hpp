// The token and certificate provider over a PKCS#11 module. Tokens are named "slot-" + slot id;
// the module of a path is loaded once per process and shared by every provider; one session is
// kept per slot; a login retries through dead sessions and a stalled module, while a wrong or
// locked PIN is reported after a single C_Login.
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
#include "x509/x509_parser.hpp"

namespace tavrel::pkcs11 {

class Pkcs11TokenProvider : public core::TokenProvider, public core::CertificateProvider {
public:
    // Turns a certificate object's DER into a CertificateInfo (value, token id, CKA_ID).
    using CertificateParser =
        std::function<core::Result<core::CertificateInfo>(core::ByteView, const std::string &, core::ByteView)>;

    explicit Pkcs11TokenProvider(std::optional<std::string> modulePath,
                                 CertificateParser parser = &x509::X509Parser::parse);
    ~Pkcs11TokenProvider() override = default;

    core::Result<std::vector<core::TokenInfo>> getAvailableTokens() override;
    core::VoidResult login(const std::string &tokenId, const std::string &pin) override;
    core::VoidResult logout(const std::string &tokenId) override;
    core::Result<std::vector<core::CertificateInfo>> getCertificates(const std::string &tokenId) override;

    // The cached session of a slot (after `login`), or none.
    std::shared_ptr<Pkcs11Session> getSession(CK_SLOT_ID slotId) const;
    // The library this provider uses, once loaded; signing holds its lock for the token steps.
    std::shared_ptr<Pkcs11Library> library() const;
    // Forgets the library and the session cache; the sessions stay open in the shared library.
    void dispose();

    // Disposes every module loaded in this process and forgets them.
    static void disposeSharedLibraries();

    // The slot id of a token id: the first "slot-(\d+)" anywhere in it.
    static std::optional<CK_SLOT_ID> _parseSlotId(const std::string &tokenId);

private:
    core::Result<std::shared_ptr<Pkcs11Library>> _ensureLoaded();

    const std::optional<std::string> modulePath_;
    const CertificateParser parser_;
    const unsigned long instance_;
    mutable std::mutex mutex_;
    std::shared_ptr<Pkcs11Library> library_;
    std::map<CK_SLOT_ID, std::shared_ptr<Pkcs11Session>> sessions_;
};

}  // namespace tavrel::pkcs11
