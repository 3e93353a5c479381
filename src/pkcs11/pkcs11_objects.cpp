// Pkcs11Library, object side: certificate search, the private key of a certificate, and
// signing with it (with the context-specific login of keys that ask for one per signature).
#include <algorithm>

#include "core/app_exception.hpp"
#include "crypto/encoding.hpp"
#include "pkcs11/pkcs11_diagnostics.hpp"
#include "pkcs11/pkcs11_library.hpp"
#include "pkcs11/token_text.hpp"

namespace tavrel::pkcs11 {
namespace {

using core::CryptoException;
using core::SigningException;

// Size of the first buffer, not a limit on certificates: _readAttribute reads a longer value
// again.
constexpr CK_ULONG kCertificateValueMax = 8192;
constexpr CK_ULONG kIdOrLabelMax = 256;
// A value that does not fit its fixed buffer is read again after a length query; the module's
// answer is never trusted beyond this.
constexpr CK_ULONG kAttributeHardLimit = 1024 * 1024;
// Ends the loop in _findAll even if a module fills every batch for ever; with batches of 32 that
// is after 2048 rounds.
constexpr std::size_t kMaxObjects = 65536;
// Checked in sign before the signature buffer is allocated from a length the module reported.
constexpr CK_ULONG kMaxSignatureLength = 65536;
constexpr CK_ULONG kCertificateBatch = 32;
constexpr CK_ULONG kNoTemplateBatch = 64;

const char *const kModuleNotLoaded = "PKCS#11 library not loaded";

}  // namespace

// C_FindObjectsFinal on every path out of a search, its result ignored.
class Pkcs11Library::FindOperation {
public:
    // Create it only after C_FindObjectsInit has succeeded, because active_ starts as true and the
    // destructor will then end the search.
    FindOperation(const Pkcs11Library &library, CK_SESSION_HANDLE session) : library_(library), session_(session) {}
    ~FindOperation() { finish(); }
    FindOperation(const FindOperation &) = delete;
    FindOperation &operator=(const FindOperation &) = delete;
    // Can be called early and more than once; the destructor then does nothing. A search left open
    // would make the next C_FindObjectsInit on the same session fail.
    void finish() {
        if (active_) (void)library_._call(&CryptokiBindings::C_FindObjectsFinal, session_);
        active_ = false;
    }

private:
    const Pkcs11Library &library_;
    CK_SESSION_HANDLE session_;
    bool active_ = true;
};

// Reports failure in two ways. If the search cannot start, the result is an empty success and only
// initRv tells, so callers must look at initRv first; findCertificates uses this to try another
// search. A failure during the search comes back as an exception in the result.
core::Result<std::vector<CK_OBJECT_HANDLE>> Pkcs11Library::_findAll(const Pkcs11Session &session, CK_ATTRIBUTE *templ,
                                                                    CK_ULONG count, CK_ULONG batch, CK_RV &initRv) {
    initRv = _call(&CryptokiBindings::C_FindObjectsInit, session.handle(), templ, count);
    if (initRv != CKR_OK) return std::vector<CK_OBJECT_HANDLE>{};
    FindOperation operation(*this, session.handle());
    // Asked again until the module gives fewer handles than there is room for, so no object is
    // lost however many the token holds.
    std::vector<CK_OBJECT_HANDLE> handles;
    std::vector<CK_OBJECT_HANDLE> chunk(batch);
    CK_RV rv = CKR_OK;
    // With a batch of 32 and 70 objects the rounds give 32, 32 and 6, and the short one ends the
    // loop. With exactly 64 objects a third round gives 0 and ends it.
    while (handles.size() < kMaxObjects) {
        CK_ULONG found = 0;
        rv = _call(&CryptokiBindings::C_FindObjects, session.handle(), chunk.data(), batch, &found);
        if (rv != CKR_OK) break;
        // The insert below copies this many entries from chunk, so a count above the batch size
        // would read past its end.
        found = std::min(found, batch);
        handles.insert(handles.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(found));
        if (found < batch) break;
    }
    operation.finish();
    // Handles gathered before the failure are dropped, so a partial list is never passed off as
    // the whole.
    if (rv != CKR_OK) return CryptoException("C_FindObjects failed: " + rvHex(rv));
    return handles;
}

// Returns empty bytes for a failed call, a missing attribute, an unavailable value and a value of
// length zero alike; callers cannot tell these apart. A certificate of 9000 bytes read with
// maxLength 8192 takes three calls: the first does not fit, the second gives the length 9000, the
// third fills a buffer of that size.
core::Bytes Pkcs11Library::_readAttribute(const Pkcs11Session &session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                          CK_ULONG maxLength) {
    core::Bytes value(maxLength);
    CK_ATTRIBUTE attribute{type, value.data(), maxLength};
    CK_RV rv = _call(&CryptokiBindings::C_GetAttributeValue, session.handle(), object, &attribute, CK_ULONG{1});
    // Some answers are CKR_OK with a length beyond the buffer, and these are read again too.
    // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG and marks a value the module will not
    // give, so it is no length to retry with.
    if (rv == CKR_BUFFER_TOO_SMALL ||
        (rv == CKR_OK && attribute.ulValueLen > maxLength && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION)) {
        // Larger than the buffer sized for tokens: ask for the length, then read it whole.
        CK_ATTRIBUTE query{type, nullptr, 0};
        rv = _call(&CryptokiBindings::C_GetAttributeValue, session.handle(), object, &query, CK_ULONG{1});
        // The hard limit also turns away CK_UNAVAILABLE_INFORMATION here, before it could be used
        // as a size to allocate.
        if (rv != CKR_OK || query.ulValueLen == 0 || query.ulValueLen > kAttributeHardLimit) return {};
        value.assign(query.ulValueLen, 0);
        // Built afresh because assign may have moved the buffer, which leaves the old pValue
        // dangling.
        attribute = CK_ATTRIBUTE{type, value.data(), query.ulValueLen};
        rv = _call(&CryptokiBindings::C_GetAttributeValue, session.handle(), object, &attribute, CK_ULONG{1});
        // The check below has to measure against the buffer now in use, or each value read a
        // second time would be refused as too long.
        maxLength = query.ulValueLen;
    }
    if (rv != CKR_OK || attribute.ulValueLen == 0 || attribute.ulValueLen > maxLength) return {};
    // Cuts the buffer to what was written, for example from 8192 bytes to 1500, so that no zero
    // padding follows the value.
    value.resize(attribute.ulValueLen);
    return value;
}

// CKA_VALUE is read first and decides: without it there is no entry and the other two reads are
// saved. An unreadable CKA_ID only leaves the id empty.
std::optional<Pkcs11CertData> Pkcs11Library::_readCertificateAttributes(const Pkcs11Session &session,
                                                                        CK_OBJECT_HANDLE object) {
    core::Bytes value = _readAttribute(session, object, CKA_VALUE, kCertificateValueMax);
    if (value.empty()) return std::nullopt;
    core::Bytes id = _readAttribute(session, object, CKA_ID, kIdOrLabelMax);
    const core::Bytes label = _readAttribute(session, object, CKA_LABEL, kIdOrLabelMax);
    return Pkcs11CertData{std::move(id), std::move(value), decodeLabel(label)};
}

// Searches by class first and falls back to looking through all objects only when that search
// cannot be started. An error later in the search is returned without the fallback.
core::Result<std::vector<Pkcs11CertData>> Pkcs11Library::findCertificates(const Pkcs11Session &session) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kModuleNotLoaded);

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ{CKA_CLASS, &certificateClass, sizeof certificateClass};
    CK_RV initRv = CKR_OK;
    auto handles = _findAll(session, &templ, 1, kCertificateBatch, initRv);
    // Has to come before the look at handles, which is an empty success in this case and would
    // read as a token without certificates.
    if (initRv != CKR_OK) {
        diag("C_FindObjectsInit with template failed: " + rvHex(initRv) + ", trying no-template...");
        return _findCertificatesNoTemplate(session);
    }
    diag("C_FindObjectsInit OK with CKA_CLASS template");
    if (handles.isFailure()) return handles.exception();

    diag("found " + std::to_string(handles.value().size()) + " certificates");
    std::vector<Pkcs11CertData> certificates;
    std::size_t i = 0;
    for (CK_OBJECT_HANDLE handle : handles.value()) {
        // An exception while reading one object costs only that object; the rest of the list is
        // still returned.
        try {
            if (auto certificate = _readCertificateAttributes(session, handle)) {
                diag("cert[" + std::to_string(i) + "] handle=" + std::to_string(handle) +
                     " label=" + certificate->label + " valueLen=" + std::to_string(certificate->value.size()));
                certificates.push_back(std::move(*certificate));
            }
        } catch (const std::exception &e) {
            diag("Error reading cert handle=" + std::to_string(handle) + ": " + e.what());
        }
        // Counts handles, not certificates, so the index in the log keeps matching the search
        // order when an object is skipped.
        ++i;
    }
    return certificates;
}

// The last resort of findCertificates, which holds the lock for it. There is nothing further to
// try, so a search that cannot start is an error here.
core::Result<std::vector<Pkcs11CertData>> Pkcs11Library::_findCertificatesNoTemplate(const Pkcs11Session &session) {
    CK_RV initRv = CKR_OK;
    // A null template with zero attributes matches every object the session can see; the reads
    // below then sort them out.
    auto handles = _findAll(session, nullptr, 0, kNoTemplateBatch, initRv);
    if (initRv != CKR_OK) return CryptoException("C_FindObjectsInit (no template) failed: " + rvHex(initRv));
    if (handles.isFailure()) return handles.exception();

    const std::size_t n = handles.value().size();
    diag("no-template search found " + std::to_string(n) + " objects total");
    std::vector<Pkcs11CertData> certificates;
    std::size_t i = 0;
    for (CK_OBJECT_HANDLE handle : handles.value()) {
        diag("trying object[" + std::to_string(i) + "] handle=" + std::to_string(handle));
        try {
            if (auto certificate = _readCertificateAttributes(session, handle)) {
                diag("certificate found: label=" + certificate->label +
                     ", valueLen=" + std::to_string(certificate->value.size()));
                certificates.push_back(std::move(*certificate));
            } else {
                diag("object[" + std::to_string(i) + "] not a certificate");
            }
        } catch (const std::exception &e) {
            diag("Error processing object handle=" + std::to_string(handle) + ": " + e.what());
        }
        ++i;
    }
    diag("found " + std::to_string(certificates.size()) + " certificates from " + std::to_string(n) + " objects");
    return certificates;
}

// Lets the module do the matching. A search that fails and a search without a hit both give
// nullopt, since findPrivateKeyForCert goes on to compare the ids itself in either case.
std::optional<CK_OBJECT_HANDLE> Pkcs11Library::_findPrivateKeyByTemplate(const Pkcs11Session &session,
                                                                         core::ByteView id) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // CK_ATTRIBUTE takes a non-const pointer, so the id is copied out of the read-only view; the
    // copy must live until C_FindObjectsInit returns.
    core::Bytes idCopy(id.begin(), id.end());
    CK_ATTRIBUTE templ[2] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_ID, idCopy.empty() ? nullptr : idCopy.data(), static_cast<CK_ULONG>(idCopy.size())}};
    const CK_RV initRv = _call(&CryptokiBindings::C_FindObjectsInit, session.handle(), templ, CK_ULONG{2});
    if (initRv != CKR_OK) {
        diag("C_FindObjectsInit (priv by CKA_ID) failed: " + rvHex(initRv));
        return std::nullopt;
    }
    FindOperation operation(*this, session.handle());
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    // Only one handle is asked for: if several keys carry this id, the first one the module names
    // is used.
    const CK_RV rv = _call(&CryptokiBindings::C_FindObjects, session.handle(), &handle, CK_ULONG{1}, &found);
    operation.finish();
    if (rv == CKR_OK && found == 1) {
        diag("private key matched by CKA_ID strict template, handle=" + std::to_string(handle));
        return handle;
    }
    return std::nullopt;
}

// Gives an empty list on a failed search too, with only the failed start logged. A key whose
// CKA_ID cannot be read is still listed, with an empty id, so it counts when findPrivateKeyForCert
// checks for a single key.
std::vector<Pkcs11Library::KeyHandle> Pkcs11Library::_enumeratePrivateKeys(const Pkcs11Session &session) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ{CKA_CLASS, &keyClass, sizeof keyClass};
    CK_RV initRv = CKR_OK;
    auto handles = _findAll(session, &templ, 1, kCertificateBatch, initRv);
    if (initRv != CKR_OK) {
        diag("C_FindObjectsInit (enum priv keys) failed: " + rvHex(initRv));
        return {};
    }
    if (handles.isFailure()) return {};
    std::vector<KeyHandle> keys;
    for (CK_OBJECT_HANDLE handle : handles.value()) {
        core::Bytes id = _readAttribute(session, handle, CKA_ID, kIdOrLabelMax);
        const core::Bytes label = _readAttribute(session, handle, CKA_LABEL, kIdOrLabelMax);
        keys.push_back(KeyHandle{handle, std::move(id), decodeLabel(label)});
    }
    return keys;
}

// Goes from the strictest match to the weakest: the module's own search by id, a byte compare over
// all private keys, then the only key there is. The flag in the result is true for the first two
// and false for the last, which callers must treat as unproven.
core::Result<PrivateKeyMatch> Pkcs11Library::findPrivateKeyForCert(const Pkcs11Session &session,
                                                                   core::ByteView certificateId) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kModuleNotLoaded);

    if (auto handle = _findPrivateKeyByTemplate(session, certificateId)) return PrivateKeyMatch{*handle, true};

    const std::vector<KeyHandle> keys = _enumeratePrivateKeys(session);
    diag("enumerated " + std::to_string(keys.size()) + " private key object(s) on token");
    for (const auto &key : keys) {
        diag("  key handle=" + std::to_string(key.handle) + " idHex=" + crypto::toHexLower(key.id) + " label=\"" +
             key.label + "\"");
    }
    if (keys.empty()) return CryptoException("No private key objects visible on token. Ensure PIN login succeeded.");
    for (const auto &key : keys) {
        // With both ends given, std::equal compares the lengths as well, so an id of 01 does not
        // match one of 01 00.
        if (std::equal(key.id.begin(), key.id.end(), certificateId.begin(), certificateId.end())) {
            diag("private key matched by exact CKA_ID byte compare, handle=" + std::to_string(key.handle));
            return PrivateKeyMatch{key.handle, true};
        }
    }
    if (keys.size() == 1) {
        // Only a candidate: the signer checks its signature against the certificate.
        diag("only one private key on token, using handle=" + std::to_string(keys.front().handle) + " as fallback");
        return PrivateKeyMatch{keys.front().handle, false};
    }
    // With two or more keys and no equal id there is no ground for choosing one, so this fails
    // instead of guessing.
    return CryptoException("No matching private key found for this certificate");
}

// Holds mutex_ from the attribute read to the last C_Sign, contextLogin included, so another
// thread's locked call cannot slip into the signing operation. The order is fixed: C_SignInit, the
// login for this signature, the length query, then the signature.
core::Result<core::Bytes> Pkcs11Library::sign(const Pkcs11Session &session, CK_OBJECT_HANDLE keyHandle,
                                              core::ByteView data, CK_MECHANISM_TYPE mechanismType,
                                              const ContextLogin &contextLogin) {
    std::lock_guard guard(mutex_);
    if (!isLoaded()) return CryptoException(kModuleNotLoaded);

    // Qualified signature keys usually ask for the PIN once more for every signature. Read
    // before C_SignInit: some modules allow nothing but the signing between C_SignInit and C_Sign.
    const core::Bytes alwaysAuthenticate =
        _readAttribute(session, keyHandle, CKA_ALWAYS_AUTHENTICATE, sizeof(CK_BBOOL));
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    CK_RV rv = _call(&CryptokiBindings::C_SignInit, session.handle(), &mechanism, keyHandle);
    if (rv != CKR_OK) return SigningException("C_SignInit failed: " + rvHex(rv));

    // An empty value, meaning the attribute could not be read, counts as no extra login. The login
    // belongs to the operation just started, which is why it cannot come before C_SignInit.
    if (!alwaysAuthenticate.empty() && alwaysAuthenticate[0] == CK_TRUE && contextLogin) {
        diag("key asks for a login for each signature");
        rv = contextLogin();
        // A wrong or locked PIN gets its own exception type, so that callers can tell it from a
        // signing that failed for other reasons.
        if (rv == CKR_PIN_INCORRECT) return core::PinException(core::Message{"pinIncorrect"});
        if (rv == CKR_PIN_LOCKED) return core::PinException(core::Message{"pinLocked"});
        if (rv != CKR_OK) return SigningException("C_Login (context-specific) failed: " + rvHex(rv));
    }

    // C_Sign takes a non-const pointer, and both calls below have to pass the same data.
    core::Bytes input(data.begin(), data.end());
    CK_ULONG length = 0;
    // A null output buffer asks only for the length and leaves the operation active, so the second
    // C_Sign needs no new C_SignInit.
    rv = _call(&CryptokiBindings::C_Sign, session.handle(), input.data(), static_cast<CK_ULONG>(input.size()),
               static_cast<CK_BYTE_PTR>(nullptr), &length);
    if (rv != CKR_OK) return SigningException("C_Sign (get length) failed: " + rvHex(rv));
    // 65536 bytes are still accepted and 65537 are not.
    if (length == 0 || length > kMaxSignatureLength) {
        return SigningException("C_Sign (get length) failed: the module reported " + std::to_string(length) +
                                " signature bytes");
    }
    core::Bytes signature(length);
    rv = _call(&CryptokiBindings::C_Sign, session.handle(), input.data(), static_cast<CK_ULONG>(input.size()),
               signature.data(), &length);
    if (rv != CKR_OK) return SigningException("C_Sign failed: " + rvHex(rv));
    // The first answer may be an upper bound: if it was 72 and the second call wrote 70, the last
    // two bytes are cut off. The minimum keeps resize from growing the signature with zeros.
    signature.resize(std::min<std::size_t>(length, signature.size()));
    return signature;
}

}  // namespace tavrel::pkcs11
