/*
 * Serves token listings, logins and certificate listings from a PKCS#11 module that is loaded on
 * first need. Work that needs the module goes through _ensureLoaded(), which finds or creates the
 * shared TokenSessionService and caches it in service_. login() and getCertificates() both fill
 * sessions_, so a listing reuses the session a login left there. Locks are taken in one order:
 * mutex_, then sharedMutex (released again when _ensureLoaded() returns), then the token's lock,
 * then the library's.
 */
#include "pkcs11/pkcs11_token_provider.hpp"

#include <atomic>
#include <filesystem>
#include <string_view>

#include "core/app_exception.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"
#include "platform/shared_library.hpp"

namespace tavrel::pkcs11 {
namespace {

using core::ConfigurationException;
using core::CryptoException;
using core::PinException;
using core::TokenException;

// Keyed by the module's canonical path; guarded by its own mutex, taken after a provider's and
// before a library's.
std::mutex sharedMutex;
// Never destroyed: at process exit a module's own statics may already be gone, so it must not be
// finalised from a destructor then. disposeSharedLibraries() is the orderly way out.
std::map<std::string, std::shared_ptr<TokenSessionService>> &sharedLibraries() {
    static auto *table = new std::map<std::string, std::shared_ptr<TokenSessionService>>();
    return *table;
}

// Numbers the providers so that diagnostic lines can be told apart; atomic because providers may
// be constructed on different threads.
std::atomic<unsigned long> nextInstance{1};

}  // namespace

Pkcs11TokenProvider::Pkcs11TokenProvider(std::optional<std::string> modulePath, CertificateParser parser)
    : modulePath_(std::move(modulePath)), parser_(std::move(parser)), instance_(nextInstance++) {}

std::optional<CK_SLOT_ID> Pkcs11TokenProvider::_parseSlotId(const std::string &tokenId) {
    // The first "slot-" followed by at least one digit, as the pattern slot-(\d+) finds it.
    static constexpr std::string_view prefix = "slot-";
    // A prefix without digits is passed over and the search resumes one character later: "slot-x
    // slot-12" fails at the first match and yields 12 from the second.
    for (auto at = tokenId.find(prefix); at != std::string::npos; at = tokenId.find(prefix, at + 1)) {
        const std::size_t start = at + prefix.size();
        std::size_t end = start;
        while (end < tokenId.size() && tokenId[end] >= '0' && tokenId[end] <= '9') ++end;
        if (end == start) continue;
        CK_SLOT_ID value = 0;
        for (std::size_t i = start; i < end; ++i) {
            const auto digit = static_cast<CK_SLOT_ID>(tokenId[i] - '0');
            // Tests before multiplying, because unsigned arithmetic would wrap silently. With an
            // 8-bit type (maximum 255), value 25 and digit 5 pass, as (255 - 5) / 10 is 25; digit
            // 6 gives 24 and is refused, since 256 would not fit. An oversized number ends the
            // search instead of moving on to a later "slot-".
            if (value > (static_cast<CK_SLOT_ID>(-1) - digit) / 10) return std::nullopt;  // does not fit
            value = value * 10 + digit;
        }
        return value;
    }
    return std::nullopt;
}

core::Result<std::shared_ptr<TokenSessionService>> Pkcs11TokenProvider::_ensureLoaded() {
    // The caller holds mutex_, which guards service_ and sessions_. isLoaded() is asked as well
    // because disposeSharedLibraries() can dispose the library while service_ still points to it.
    if (service_ && service_->library()->isLoaded()) return service_;
    if (!modulePath_ || modulePath_->empty()) {
        return ConfigurationException(
            std::string("PKCS#11 library path not configured. Go to Settings and set the path to your smart card "
                        "driver ") +
            platform::SharedLibrary::noun() + ".");
    }
    // Sessions of a module that was disposed since are gone with it.
    sessions_.clear();
    // Held through the load, so two providers that start on the same path cannot both load it: the
    // second waits and then finds the entry.
    std::lock_guard guard(sharedMutex);
    auto &table = sharedLibraries();
    // One module is one library, however its path is spelled ("lib/../lib/x.so", a symbolic
    // link): two tables for it would each initialise it and keep their own login state.
    std::error_code error;
    auto key = std::filesystem::weakly_canonical(*modulePath_, error).string();
    // A path that cannot be resolved is keyed by its configured spelling.
    if (error || key.empty()) key = *modulePath_;
    // An entry whose library is no longer loaded counts as absent and is overwritten below.
    if (auto it = table.find(key); it != table.end() && it->second->library()->isLoaded()) {
        service_ = it->second;
        return service_;
    }
    auto library = std::make_shared<Pkcs11Library>();
    // Loading uses the path as configured; the canonical form is only the key. A failed load
    // returns before the table or service_ is touched, so the next call tries again.
    if (auto loaded = library->load(*modulePath_); loaded.isFailure()) return loaded.exception();
    auto service = std::make_shared<TokenSessionService>(std::move(library));
    table[key] = service;
    service_ = service;
    return service_;
}

core::Result<std::vector<core::TokenInfo>> Pkcs11TokenProvider::getAvailableTokens() {
    std::lock_guard guard(mutex_);
    auto library = _ensureLoaded();
    if (library.isFailure()) return library.exception();
    auto slots = library.value()->library()->getSlots();
    if (slots.isFailure()) return slots.exception();
    std::vector<core::TokenInfo> tokens;
    for (const auto &slot : slots.value()) {
        // The id built here is what _parseSlotId() reads back: slot 3 becomes "slot-3" and parses
        // to 3 again.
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

core::VoidResult Pkcs11TokenProvider::login(const std::string &tokenId, const core::SecureString &pin) {
    std::lock_guard guard(mutex_);
    diag("login called for tokenId=" + tokenId + " (instance=" + std::to_string(instance_) + ")");
    auto loaded = _ensureLoaded();
    if (loaded.isFailure()) return loaded.exception();
    const auto slot = _parseSlotId(tokenId);
    if (!slot) return TokenException("Invalid token ID");

    TokenSessionService &service = *loaded.value();
    // Held until return, so no other provider's login or logout on this token runs in between.
    const auto token = service.lockToken(*slot);
    // For a new slot this inserts a closed session, which service.login() opens in place; an
    // existing one is reused.
    Pkcs11Session &session = sessions_[*slot];
    auto result = service.login(*slot, session, pin);
    // A session that could not be opened must not stay in the map, or getCertificates() would take
    // it for a usable one. After a wrong PIN the session is still open and is kept.
    if (!session.isOpen()) sessions_.erase(*slot);
    return result;
}

core::VoidResult Pkcs11TokenProvider::logout(const std::string &tokenId) {
    std::lock_guard guard(mutex_);
    const auto slot = _parseSlotId(tokenId);
    // Logging out where nothing was opened succeeds and does not load the module.
    if (!service_ || !slot) return core::ok();
    auto it = sessions_.find(*slot);
    if (it == sessions_.end()) return core::ok();
    const auto token = service_->lockToken(*slot);
    // Only the login ends; the entry stays in sessions_ for later listings and logins.
    return service_->library()->logout(it->second);
}

core::Result<std::vector<core::CertificateInfo>> Pkcs11TokenProvider::getCertificates(const std::string &tokenId) {
    std::lock_guard guard(mutex_);
    diag("getCertificates called for tokenId=" + tokenId + " (instance=" + std::to_string(instance_) + ")");
    // Collected before _ensureLoaded(), which may clear the map.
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

    Pkcs11Library &library = *loaded.value()->library();
    // Keeps other callers' module calls from falling between opening the session and reading its
    // objects. No token lock is taken, as this method neither logs in nor logs out.
    auto moduleLock = library.lock();
    auto it = sessions_.find(*slot);
    diag("existing session for slot " + std::to_string(*slot) + ": " +
         (it != sessions_.end() ? "handle=" + std::to_string(it->second.handle()) +
                                      ", loggedIn=" + (it->second.loggedIn() ? "true" : "false")
                                : std::string("null")));
    if (it == sessions_.end()) {
        diag("opening new session...");
        auto opened = library.openSession(*slot);
        if (opened.isFailure()) {
            diag("openSession FAILED: " + opened.exception().message());
            return opened.exception();
        }
        // Stored only once opened, so a failure leaves no entry behind. The slot was just found
        // absent, so emplace() inserts and its iterator points to the new session.
        it = sessions_.emplace(*slot, std::move(opened).value()).first;
        diag("new session opened: handle=" + std::to_string(it->second.handle()));
    }

    diag("calling findCertificates...");
    auto raw = library.findCertificates(it->second);
    if (raw.isFailure()) {
        diag("findCertificates FAILED: " + raw.exception().message());
        return raw.exception();
    }
    diag("findCertificates OK: " + std::to_string(raw.value().size()) + " raw certs found");
    std::vector<core::CertificateInfo> certificates;
    for (const auto &object : raw.value()) {
        diag("parsing cert: label=" + object.label + ", valueLen=" + std::to_string(object.value.size()) +
             ", idLen=" + std::to_string(object.id.size()));
        // A certificate the parser rejects is logged and skipped, so one bad object does not hide
        // the others: three objects with one unreadable give two results, and if none can be
        // parsed the call succeeds with an empty list.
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

const Pkcs11Session *Pkcs11TokenProvider::getSession(CK_SLOT_ID slotId) const {
    std::lock_guard guard(mutex_);
    auto it = sessions_.find(slotId);
    // The pointer leads into sessions_ and is used after the lock is released. Adding other slots
    // does not move a map element, but erasing this one ends its validity: a login that leaves it
    // closed, dispose(), or a reload in _ensureLoaded().
    return it == sessions_.end() ? nullptr : &it->second;
}

std::shared_ptr<Pkcs11Library> Pkcs11TokenProvider::library() const {
    std::lock_guard guard(mutex_);
    // Null before the first successful load and after dispose().
    return service_ ? service_->library() : nullptr;
}

core::Result<std::shared_ptr<TokenSessionService>> Pkcs11TokenProvider::tokenSessions() {
    std::lock_guard guard(mutex_);
    return _ensureLoaded();
}

void Pkcs11TokenProvider::dispose() {
    std::lock_guard guard(mutex_);
    // Sessions go first, while service_ still holds the library they were opened on.
    sessions_.clear();
    service_.reset();
}

void Pkcs11TokenProvider::disposeSharedLibraries() {
    std::lock_guard guard(sharedMutex);
    // Each library is disposed explicitly because providers may still share ownership of its
    // service, so clearing the table alone would not unload it.
    for (auto &[path, service] : sharedLibraries()) service->library()->dispose();
    sharedLibraries().clear();
}

}  // namespace tavrel::pkcs11
