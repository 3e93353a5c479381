// Pkcs11Library, module side: finding and checking the module file, loading it, binding the
// Cryptoki functions, initialising and finalising it, and listing the slots with their tokens.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"
#include "pkcs11/pkcs11_library.hpp"
#include "pkcs11/token_text.hpp"
#include "platform/driver_locations.hpp"
#include "platform/native_library_arch.hpp"

namespace tavrel::pkcs11 {
namespace {

using core::CryptoException;

// Upper bound on the slot ids getSlots makes room for, whatever count the module reports.
constexpr CK_ULONG kMaxSlots = 1024;
const char *const kNotLoaded = "PKCS#11 library not loaded";

// Gives the path load will open, or nullopt for blank input, a path that is no regular file, or a
// lookup that throws. One link is followed by hand: /usr/lib/a.so pointing to ../opt/b.so becomes
// /usr/lib/../opt/b.so and then /usr/opt/b.so.
std::optional<std::filesystem::path> resolveExistingPath(const std::string &path) {
    const std::string trimmed = core::trim(path);
    if (trimmed.empty()) return std::nullopt;
    const std::filesystem::path candidate = platform::pathFromUtf8(trimmed);
    try {
        // The calls taking ec report failure as false; read_symlink is called without it and
        // throws, which is what the catch below is for.
        std::error_code ec;
        if (std::filesystem::is_symlink(candidate, ec)) {
            auto target = std::filesystem::read_symlink(candidate);
            // A relative link target counts from the directory of the link, not from the working
            // directory of the process.
            if (target.is_relative()) target = candidate.parent_path() / target;
            if (std::filesystem::is_regular_file(target, ec)) return target.lexically_normal();
            return std::nullopt;
        }
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    } catch (const std::exception &) {
        // An unreadable candidate is skipped.
    }
    return std::nullopt;
}

// Shared by getSlots and getSlotInfo, so both describe a token the same way. The text fields of
// CK_TOKEN_INFO are fixed-width and blank-padded with no terminating zero, so they go through
// decodeTokenText and are never read as C strings.
Pkcs11SlotInfo slotInfoOf(CK_SLOT_ID id, const CK_TOKEN_INFO &info) {
    Pkcs11SlotInfo slot{id,
                        decodeTokenText(info.label),
                        decodeTokenText(info.manufacturerID),
                        decodeTokenText(info.model),
                        decodeTokenText(info.serialNumber),
                        true};
    const auto has = [&info](CK_FLAGS flag) { return (info.flags & flag) != 0; };
    slot.tokenInitialized = has(CKF_TOKEN_INITIALIZED);
    slot.protectedAuthenticationPath = has(CKF_PROTECTED_AUTHENTICATION_PATH);
    slot.userPinCountLow = has(CKF_USER_PIN_COUNT_LOW);
    slot.userPinFinalTry = has(CKF_USER_PIN_FINAL_TRY);
    slot.userPinLocked = has(CKF_USER_PIN_LOCKED);
    slot.userPinToBeChanged = has(CKF_USER_PIN_TO_BE_CHANGED);
    return slot;
}

}  // namespace

// A session made by openSession holds a shared_ptr to the library, so none of them still points
// here when this runs.
Pkcs11Library::~Pkcs11Library() {
    dispose();
}

// All three parts are needed: after a failed C_Initialize the module and its bindings are in
// place, but initialized_ is still false. Callers in this class already hold mutex_, so the mutex
// has to allow the same thread to lock it again.
bool Pkcs11Library::isLoaded() const {
    std::lock_guard guard(mutex_);
    return module_.isLoaded() && bindings_ != nullptr && initialized_;
}

// Works on local objects until the file is found, opened and fully bound, and only then fills the
// members. A return before that point leaves the empty state that dispose made.
core::VoidResult Pkcs11Library::load(const std::string &path) {
    std::lock_guard guard(mutex_);
    dispose();  // a second load starts from the empty state
    const auto resolved = resolveExistingPath(path);
    if (!resolved) {
        return CryptoException("PKCS#11 driver file not found at \"" + path +
                               "\". Verify the path is correct and the app has permission to read it.");
    }
    const std::string shown = platform::pathToUtf8(*resolved);

    const platform::ArchCheck arch = platform::NativeLibraryArch::check(*resolved);
    // An undetermined architecture is let through, and the system loader then decides with its own
    // error text.
    if (!arch.compatible && !arch.undetermined) {
        return CryptoException("PKCS#11 driver architecture mismatch. The file at " + shown + " is " + arch.fileArch +
                               " but this process is " + arch.processArch + ". " + "Pick the " + arch.processArch +
                               " driver instead " + platform::NativeLibraryArch::driverLocationAdvice() +
                               ", or install a " + arch.processArch + " build of the driver.");
    }

    std::string loaderError;
    platform::SharedLibrary module = platform::SharedLibrary::open(*resolved, loaderError);
    if (!module.isLoaded()) {
        const std::string noun = platform::SharedLibrary::noun();
        return CryptoException("Failed to load PKCS#11 driver \"" + shown + "\": " + loaderError + ". " +
                               "Common causes: the " + noun + " is the wrong architecture (32-bit " + noun +
                               " in a 64-bit app, or vice versa), the smart card driver is not installed, or a "
                               "dependent " +
                               noun + " is missing from the search path.");
    }

    auto bindings = std::make_unique<CryptokiBindings>();
    std::string missing;
    // Casts the address to the type of the slot it fills and remembers only the first name that
    // was not found, which is the one the error message shows.
    const auto bind = [&missing](auto &slot, void *address, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
        if (slot == nullptr && missing.empty()) missing = name;
    };
#define TAVREL_BIND_EXPORT(name) bind(bindings->name, module.symbol(#name), #name);
    TAVREL_CRYPTOKI_FUNCTIONS(TAVREL_BIND_EXPORT)
#undef TAVREL_BIND_EXPORT
    if (!missing.empty()) {
        // Some modules (the p11-kit proxy among them) publish their functions only through the
        // function list; take that when the named exports are not there.
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module.symbol("C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (getFunctionList == nullptr || getFunctionList(&list) != CKR_OK || list == nullptr) {
            return CryptoException("Failed to load PKCS#11 library: the module does not export " + missing);
        }
        // The second pass binds every function again from the list, including those the exports
        // did supply, so the bindings come from one source and not from a mix.
        missing.clear();
#define TAVREL_BIND_LISTED(name) bind(bindings->name, reinterpret_cast<void *>(list->name), #name);
        TAVREL_CRYPTOKI_FUNCTIONS(TAVREL_BIND_LISTED)
#undef TAVREL_BIND_LISTED
        if (!missing.empty()) {
            return CryptoException("Failed to load PKCS#11 library: the module does not export " + missing);
        }
    }

    // Must come before C_Initialize, because _call goes through bindings_.
    module_ = std::move(module);
    bindings_ = std::move(bindings);
    const CK_RV rv = _call(&CryptokiBindings::C_Initialize, nullptr);
    // An already initialised module is accepted, since another component in the process may have
    // called C_Initialize first. On a real failure the bindings stay, so isLoaded is false but
    // reinitialize can try again.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return CryptoException("C_Initialize failed: " + rvHex(rv));
    }
    initialized_ = true;
    diag("library initialized from " + shown + ", ulongSize=" + std::to_string(sizeof(CK_ULONG)) +
         " entrySize=" + std::to_string(sizeof(CK_ATTRIBUTE)));
    return core::ok();
}

// Asks twice, first for the count and then for the ids. No slots is a success with an empty list,
// not an error.
core::Result<std::vector<Pkcs11SlotInfo>> Pkcs11Library::getSlots() {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);

    CK_ULONG count = 0;
    // CK_TRUE limits the list to slots that have a token in them.
    CK_RV rv = _call(&CryptokiBindings::C_GetSlotList, CK_BBOOL{CK_TRUE}, nullptr, &count);
    if (rv != CKR_OK) return CryptoException("C_GetSlotList count failed: " + rvHex(rv));
    if (count == 0) return std::vector<Pkcs11SlotInfo>{};
    std::vector<CK_SLOT_ID> ids(std::min(count, kMaxSlots));
    CK_ULONG returned = static_cast<CK_ULONG>(ids.size());
    rv = _call(&CryptokiBindings::C_GetSlotList, CK_BBOOL{CK_TRUE}, ids.data(), &returned);
    if (rv != CKR_OK) return CryptoException("C_GetSlotList failed: " + rvHex(rv));
    // The second call may return fewer ids than were counted, for example 2 after 3 when a token
    // was pulled out in between; the unused zero entry must not be taken for a slot.
    ids.resize(std::min<std::size_t>(returned, ids.size()));

    std::vector<Pkcs11SlotInfo> slots;
    for (CK_SLOT_ID id : ids) {
        CK_TOKEN_INFO info{};
        // A token that cannot be read is left out, so that it does not hide the others.
        if (_call(&CryptokiBindings::C_GetTokenInfo, id, &info) != CKR_OK) continue;
        slots.push_back(slotInfoOf(id, info));
    }
    return slots;
}

// Unlike getSlots, which skips such a slot, this reports a failing C_GetTokenInfo to the caller.
core::Result<Pkcs11SlotInfo> Pkcs11Library::getSlotInfo(CK_SLOT_ID slotId) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kNotLoaded);
    CK_TOKEN_INFO info{};
    const CK_RV rv = _call(&CryptokiBindings::C_GetTokenInfo, slotId, &info);
    if (rv != CKR_OK) return CryptoException("C_GetTokenInfo failed: " + rvHex(rv));
    return slotInfoOf(slotId, info);
}

// Expects mutex_ to be held. Leaves bindings_ and module_ in place, so that reinitialize can go on
// with them while dispose drops them afterwards.
void Pkcs11Library::_endAllSessions() noexcept {
    // Sessions still held by their owners become stale either way: their close does nothing.
    ++generation_;
    if (!bindings_) {
        open_.clear();
        initialized_ = false;
        return;
    }
    // A module keeps its sessions until it is finalised; ending them all is right only here,
    // where the module is about to forget them anyway.
    std::vector<CK_SLOT_ID> slots;
    // C_CloseAllSessions works per slot, so each slot is wanted once: sessions 5 and 6 on slot 1
    // and session 9 on slot 2 give the slots 1 and 2.
    for (const auto &[handle, slot] : open_) {
        if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    }
    for (CK_SLOT_ID slot : slots) (void)_call(&CryptokiBindings::C_CloseAllSessions, slot);
    open_.clear();
    if (initialized_) (void)_call(&CryptokiBindings::C_Finalize, nullptr);
    initialized_ = false;
}

// Restarts the module without loading its file again. Sessions opened earlier are stale afterwards
// and must be opened anew; if C_Initialize fails, initialized_ stays false.
core::VoidResult Pkcs11Library::reinitialize() {
    std::lock_guard guard(mutex_);
    if (!bindings_) return CryptoException(kNotLoaded);
    _endAllSessions();
    const CK_RV rv = _call(&CryptokiBindings::C_Initialize, nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return CryptoException("C_Initialize failed: " + rvHex(rv));
    }
    initialized_ = true;
    diag("library reinitialized");
    return core::ok();
}

void Pkcs11Library::dispose() noexcept {
    std::lock_guard guard(mutex_);
    _endAllSessions();
    // The order matters: _endAllSessions still calls through the bindings, and the bindings point
    // into the module, so the module goes last. A repeated call finds nothing left to release.
    bindings_.reset();
    module_.reset();
}

}  // namespace tavrel::pkcs11
