#include "pkcs11/pkcs11_token_provider.hpp"

#include <atomic>
#include <filesystem>
#include <string_view>

#include "core/app_exception.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"

namespace tavrel::pkcs11 {
namespace {

using core::ConfigurationException;
using core::CryptoException;
using core::PinException;
using core::TokenException;

// Keyed by the configured text exactly as stored; guarded by its own mutex, taken after a
// provider's and before a library's.
std::mutex sharedMutex;
// Never destroyed: at process exit a module's own statics may already be gone, so it must not be
// finalised from a destructor then. disposeSharedLibraries() is the orderly way out.
std::map<std::string, std::shared_ptr<Pkcs11Library>> &sharedLibraries() {
    static auto *table = new std::map<std::string, std::shared_ptr<Pkcs11Library>>();
    return *table;
}

std::atomic<unsigned long> nextInstance{1};

bool isRecoverable(CK_RV rv) {
    switch (rv) {
        case CKR_GENERAL_ERROR:
        case CKR_FUNCTION_FAILED:
        case CKR_DEVICE_ERROR:
        case CKR_DEVICE_REMOVED:
        case CKR_SESSION_CLOSED:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_TOKEN_NOT_PRESENT: return true;
        default: return false;
    }
}

}  // namespace

Pkcs11TokenProvider::Pkcs11TokenProvider(std::optional<std::string> modulePath, CertificateParser parser)
    : modulePath_(std::move(modulePath)), parser_(std::move(parser)), instance_(nextInstance++) {}

std::optional<CK_SLOT_ID> Pkcs11TokenProvider::_parseSlotId(const std::string &tokenId) {
    // The first "slot-" followed by at least one digit, as the pattern slot-(\d+) finds it.
    static constexpr std::string_view prefix = "slot-";
    for (auto at = tokenId.find(prefix); at != std::string::npos; at = tokenId.find(prefix, at + 1)) {
        const std::size_t start = at + prefix.size();
        std::size_t end = start;
        while (end < tokenId.size() && tokenId[end] >= '0' && tokenId[end] <= '9') ++end;
        if (end == start) continue;
        CK_SLOT_ID value = 0;
        for (std::size_t i = start; i < end; ++i) {
            const auto digit = static_cast<CK_SLOT_ID>(tokenId[i] - '0');
            if (value > (static_cast<CK_SLOT_ID>(-1) - digit) / 10) return std::nullopt;  // does not fit
            value = value * 10 + digit;
        }
        return value;
    }
    return std::nullopt;
}

core::Result<std::shared_ptr<Pkcs11Library>> Pkcs11TokenProvider::_ensureLoaded() {
    if (library_ && library_->isLoaded()) return library_;
    if (!modulePath_ || modulePath_->empty()) {
        return ConfigurationException(
            "PKCS#11 library path not configured. Go to Settings and set the path to your smart card driver DLL.");
    }
    std::lock_guard guard(sharedMutex);
    auto &table = sharedLibraries();
    // One module is one library, however its path is spelled ("lib/../lib/x.so", a symbolic
    // link): two tables for it would each initialise it and keep their own login state.
    std::error_code error;
    auto key = std::filesystem::weakly_canonical(*modulePath_, error).string();
    if (error || key.empty()) key = *modulePath_;
    if (auto it = table.find(key); it != table.end() && it->second->isLoaded()) {
        library_ = it->second;
        return library_;
    }
    auto library = std::make_shared<Pkcs11Library>();
    if (auto loaded = library->load(*modulePath_); loaded.isFailure()) return loaded.exception();
    table[key] = library;
    library_ = library;
    return library_;
}

core::Result<std::vector<core::TokenInfo>> Pkcs11TokenProvider::getAvailableTokens() {
    std::lock_guard guard(mutex_);
    auto library = _ensureLoaded();
    if (library.isFailure()) return library.exception();
    auto slots = library.value()->getSlots();
    if (slots.isFailure()) return slots.exception();
    std::vector<core::TokenInfo> tokens;
    for (const auto &slot : slots.value()) {
        core::TokenInfo token{"slot-" + std::to_string(slot.slotId),
                              slot.label,
                              slot.manufacturerId,
                              slot.model,
                              slot.serialNumber,
                              core::TokenSlotState::tokenPresent,
                              static_cast<long long>(slot.slotId),
                              true};
        token.tokenInitialized = slot.tokenInitialized;
        token.protectedAuthenticationPath = slot.protectedAuthenticationPath;
        token.userPinCountLow = slot.userPinCountLow;
        token.userPinFinalTry = slot.userPinFinalTry;
        token.userPinLocked = slot.userPinLocked;
        token.userPinToBeChanged = slot.userPinToBeChanged;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

core::VoidResult Pkcs11TokenProvider::login(const std::string &tokenId, const std::string &pin) {
    std::lock_guard guard(mutex_);
    diag("login called for tokenId=" + tokenId + " (instance=" + std::to_string(instance_) + ")");
    auto loaded = _ensureLoaded();
    if (loaded.isFailure()) return loaded.exception();
    const auto slot = _parseSlotId(tokenId);
    if (!slot) return TokenException("Invalid token ID");

    Pkcs11Library &library = *loaded.value();
    // The whole retry sequence runs without another caller's calls in between.
    auto moduleLock = library.lock();
    CK_RV last = CKR_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<Pkcs11Session> session;
        if (auto it = sessions_.find(*slot); it != sessions_.end()) session = it->second;
        if (!session) {
            auto opened = library.openSession(*slot);
            if (opened.isFailure()) {
                if (attempt == 2) return opened.exception();
                diag("openSession failed on attempt " + std::to_string(attempt) + ", reinitializing module");
                (void)library.reinitialize();
                continue;
            }
            session = opened.value();
            sessions_[*slot] = session;
        }

        last = library.loginRaw(*session, pin);
        if (last == CKR_USER_ALREADY_LOGGED_IN) {
            // Another session of the token (ours or another program's) is logged in; taking that
            // as success would let any PIN sign. Log out and check the PIN we were given.
            diag("C_Login: already logged in, logging out to check the PIN");
            (void)library.logout(*session);
            last = library.loginRaw(*session, pin);
        }
        if (last == CKR_OK) {
            session->loggedIn = true;
            return core::ok();
        }
        if (last == CKR_PIN_INCORRECT) return PinException("Incorrect PIN");
        if (last == CKR_PIN_LOCKED) return PinException("PIN is locked. Contact your certificate provider.");
        if (attempt == 2 || !isRecoverable(last)) break;

        diag("C_Login rv=" + rvHex(last) + " on attempt " + std::to_string(attempt) + ", recovering");
        sessions_.erase(*slot);
        (void)library.closeSession(*session);
        if (attempt == 1) (void)library.reinitialize();
    }
    return CryptoException("C_Login failed: " + rvHex(last));
}

core::VoidResult Pkcs11TokenProvider::logout(const std::string &tokenId) {
    std::lock_guard guard(mutex_);
    const auto slot = _parseSlotId(tokenId);
    if (!library_ || !slot) return core::ok();
    auto it = sessions_.find(*slot);
    if (it == sessions_.end()) return core::ok();
    return library_->logout(*it->second);
}

core::Result<std::vector<core::CertificateInfo>> Pkcs11TokenProvider::getCertificates(const std::string &tokenId) {
    std::lock_guard guard(mutex_);
    diag("getCertificates called for tokenId=" + tokenId + " (instance=" + std::to_string(instance_) + ")");
    std::string keys;
    for (const auto &[slot, session] : sessions_) keys += (keys.empty() ? "" : ", ") + std::to_string(slot);
    diag("sessions keys: [" + keys + "]");

    auto loaded = _ensureLoaded();
    if (loaded.isFailure()) {
        diag("_ensureLoaded FAILED: " + loaded.exception().message());
        return loaded.exception();
    }
    diag("library loaded OK");
    const auto slot = _parseSlotId(tokenId);
    if (!slot) {
        diag("_parseSlotId returned null for " + tokenId);
        return TokenException("Invalid token ID");
    }
    diag("slotId=" + std::to_string(*slot));

    Pkcs11Library &library = *loaded.value();
    auto moduleLock = library.lock();
    std::shared_ptr<Pkcs11Session> session;
    if (auto it = sessions_.find(*slot); it != sessions_.end()) session = it->second;
    diag("existing session for slot " + std::to_string(*slot) + ": " +
         (session ? "handle=" + std::to_string(session->handle) + ", loggedIn=" + (session->loggedIn ? "true" : "false")
                  : std::string("null")));
    if (!session) {
        diag("opening new session...");
        auto opened = library.openSession(*slot);
        if (opened.isFailure()) {
            diag("openSession FAILED: " + opened.exception().message());
            return opened.exception();
        }
        session = opened.value();
        sessions_[*slot] = session;
        diag("new session opened: handle=" + std::to_string(session->handle));
    }

    diag("calling findCertificates...");
    auto raw = library.findCertificates(*session);
    if (raw.isFailure()) {
        diag("findCertificates FAILED: " + raw.exception().message());
        return raw.exception();
    }
    diag("findCertificates OK: " + std::to_string(raw.value().size()) + " raw certs found");
    std::vector<core::CertificateInfo> certificates;
    for (const auto &object : raw.value()) {
        diag("parsing cert: label=" + object.label + ", valueLen=" + std::to_string(object.value.size()) +
             ", idLen=" + std::to_string(object.id.size()));
        auto parsed = parser_(object.value, tokenId, object.id);
        if (parsed.isFailure()) {
            diag("parse FAILED for label=" + object.label + ": " + parsed.exception().message());
            continue;
        }
        diag("parsed OK: " + parsed.value().subjectCN());
        certificates.push_back(std::move(parsed).value());
    }
    diag("returning " + std::to_string(certificates.size()) + " parsed certificates");
    return certificates;
}

std::shared_ptr<Pkcs11Session> Pkcs11TokenProvider::getSession(CK_SLOT_ID slotId) const {
    std::lock_guard guard(mutex_);
    auto it = sessions_.find(slotId);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Pkcs11Library> Pkcs11TokenProvider::library() const {
    std::lock_guard guard(mutex_);
    return library_;
}

void Pkcs11TokenProvider::dispose() {
    std::lock_guard guard(mutex_);
    library_.reset();
    sessions_.clear();
}

void Pkcs11TokenProvider::disposeSharedLibraries() {
    std::lock_guard guard(sharedMutex);
    for (auto &[path, library] : sharedLibraries()) library->dispose();
    sharedLibraries().clear();
}

}  // namespace tavrel::pkcs11
