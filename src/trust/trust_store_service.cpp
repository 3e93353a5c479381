// The implementation of what trust_store_service.hpp declares.
#include "trust/trust_store_service.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/format_error.hpp"
#include "core/text.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "net/secure_http.hpp"
#include "platform/atomic_file.hpp"
#include "platform/support_folder.hpp"
#include "platform/update_script.hpp"
#include "trust/certificate_files.hpp"
#include "trust/trusted_certificate_store.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::trust {
namespace {

// SecureHttp::get is given milliseconds, so each caller casts: 20 s is passed as 20000 ms and 60 s
// as 60000 ms. The cast loses nothing in this direction.
constexpr std::chrono::seconds kManifestTimeout{20};
constexpr std::chrono::seconds kCertificateTimeout{60};
// No CA certificate comes near this; a larger file is not read into memory for hashing.
constexpr std::uintmax_t kMaxCertificateFile = 1u << 20;

// Brings a listed fingerprint to the form sha256Hex produces, since the list may write its
// hexadecimal digits in either case and the comparisons are exact. The lambda takes unsigned char
// because std::tolower is undefined for negative char values.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string sha256Hex(core::ByteView bytes) {
    return crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, bytes));
}

// An absent date stays none and does not fail the entry.
std::optional<core::DateTime> dateOf(const nlohmann::json &entry, const char *name) {
    const auto text = net::manifest::optionalText(entry, name);
    if (!text) return std::nullopt;
    return core::parseIso8601(*text);
}

// Only "id" is required. A missing text becomes "" and is judged by whoever uses it: an entry
// without "fileName" reads without error here, but isPlainFileName then rejects it, which fails
// downloadAll and makes downloadedAnchors skip the entry.
TrustedCertificate readEntry(const nlohmann::json &entry) {
    if (!entry.is_object()) throw core::FormatError("A trust-list entry is not a JSON object.");
    TrustedCertificate c;
    c.id = net::manifest::requiredInteger(entry, "id");
    c.name = net::manifest::textOr(entry, "name", "");
    c.fileName = net::manifest::textOr(entry, "fileName", "");
    c.fingerprint = net::manifest::textOr(entry, "fingerprint", "");
    c.size = net::manifest::integerOr(entry, "size", 0);
    c.issuer = net::manifest::optionalText(entry, "issuer");
    c.subject = net::manifest::optionalText(entry, "subject");
    c.notBefore = dateOf(entry, "notBefore");
    c.notAfter = dateOf(entry, "notAfter");
    c.uploadedAt = dateOf(entry, "uploadedAt");
    c.notes = net::manifest::optionalText(entry, "notes");
    c.url = net::manifest::textOr(entry, "url", "");
    return c;
}

// The file's SHA-256 when it is there and small enough to be a certificate.
std::optional<std::string> fileDigest(const std::filesystem::path &file) {
    auto bytes = readSmallFile(file, kMaxCertificateFile);
    if (!bytes) return std::nullopt;
    return sha256Hex(*bytes);
}

std::string bodyText(const core::Bytes &body) {
    return std::string(body.begin(), body.end());
}

}  // namespace

// Both separators are refused on every platform, so one list is judged the same everywhere:
// "root.crt" passes, while "a/root.crt", "a\root.crt", "C:root.crt" and ".." do not. A NUL is
// looked for separately because system calls that take C strings would end the name there.
bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // ':' names a drive (C:x) or an alternate data stream on Windows; neither is a plain name.
    return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// One malformed entry throws and so rejects the whole list; no partial list is returned.
std::vector<TrustedCertificate> readTrustListManifest(const nlohmann::json &manifest) {
    if (!manifest.is_object()) throw core::FormatError("The trusted-certificates manifest is not a JSON object.");
    std::vector<TrustedCertificate> entries;
    const auto it = manifest.find("certificates");
    // An absent or null member counts as a valid empty list, not as an error. Passed on by
    // refresh, it makes downloadAll treat each regular file in the store folder as no longer
    // listed.
    if (it == manifest.end() || it->is_null()) return entries;
    if (!it->is_array()) throw core::FormatError("The manifest member \"certificates\" is not a list.");
    entries.reserve(it->size());
    for (const auto &entry : *it) entries.push_back(readEntry(entry));
    return entries;
}

TrustStoreService::TrustStoreService(std::string serverHost, std::filesystem::path storeFolder, net::ManifestKeys keys)
    : serverHost_(std::move(serverHost)), storeFolder_(std::move(storeFolder)), keys_(std::move(keys)) {}

std::filesystem::path TrustStoreService::defaultStorePath() {
    return platform::supportFolder() / "trusted";
}

// For ".../trusted" this gives ".../trusted-manifest.json". It has to lie outside the folder,
// because downloadAll deletes regular files there that the list does not name. The folder must
// come without a trailing separator: parent_path of ".../trusted/" is ".../trusted" itself.
std::filesystem::path TrustStoreService::verifiedManifestPath(const std::filesystem::path &storeFolder) {
    return storeFolder.parent_path() / "trusted-manifest.json";
}

// Shared first step of fetchManifest and refresh. It returns the whole signed document, not just
// the entries, because refresh has to keep the signature together with the list.
core::Result<nlohmann::json> TrustStoreService::fetchSignedManifest() const {
    auto response = net::SecureHttp::get("https://" + serverHost_ + "/trusted-certificates.php",
                                         std::chrono::duration_cast<std::chrono::milliseconds>(kManifestTimeout));
    if (response.isFailure()) return response.exception();
    const auto &r = response.value();
    if (r.status != 200) return core::AppException("HTTP " + std::to_string(r.status) + ": " + bodyText(r.body));
    // With exceptions switched off, a body that is not JSON gives a discarded value, which the
    // next line turns into a failure.
    auto json = nlohmann::json::parse(r.body.begin(), r.body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return core::AppException("The trusted-certificates manifest is not a JSON object.");
    }
    const net::ManifestSequences sequences(storeFolder_.parent_path() / "manifest-sequences.json");
    try {
        // The signature comes first, so the fields the freshness check reads are already vouched
        // for. The sequence is recorded only after both checks pass; otherwise a refused manifest
        // could move the stored number.
        if (!keys_.accepts(json)) return core::AppException("Signature mismatch on trusted-certificates manifest");
        // The key "trust list" must be the same here and in the accept call below, or the sequence
        // compared would not be the one recorded.
        const net::ManifestFreshness freshness{"trust list", core::nowUtc(), sequences.last("trust list"),
                                               platform::updatePlatformName(), "stable"};
        if (const auto refusal = net::manifestRefusal(json, freshness)) return core::AppException(*refusal);
    } catch (const nlohmann::json::exception &) {
        return core::AppException("The manifest member \"signature\" is not a text.");
    }
    (void)sequences.accept("trust list", json["sequence"].get<std::int64_t>());
    return json;
}

// Stores no certificate and leaves the kept list alone, but fetchSignedManifest still records the
// accepted sequence.
core::Result<std::vector<TrustedCertificate>> TrustStoreService::fetchManifest() const {
    auto json = fetchSignedManifest();
    if (json.isFailure()) return json.exception();
    try {
        return readTrustListManifest(json.value());
    } catch (const core::FormatError &e) {
        return core::AppException(e.what());
    }
}

// Brings the folder in line with the entries in two passes: first each listed file is confirmed or
// downloaded, then unlisted files go. Any failure in the first pass returns before the second, so
// nothing is deleted for a list that could not be completed; files already replaced by then stay.
core::Result<std::vector<TrustedCertificate>> TrustStoreService::downloadAll(
    const std::vector<TrustedCertificate> &entries) const {
    std::error_code ec;
    std::filesystem::create_directories(storeFolder_, ec);
    if (ec) return core::AppException("Cannot create the folder " + storeFolder_.string() + ": " + ec.message() + ".");

    std::vector<TrustedCertificate> onDisk;
    std::set<std::string> listed;
    for (const auto &entry : entries) {
        if (!isPlainFileName(entry.fileName)) {
            return core::AppException("Refused the file name \"" + entry.fileName + "\" of " + entry.name +
                                      ": it must be a plain file name.");
        }
        listed.insert(entry.fileName);
        const auto file = storeFolder_ / entry.fileName;
        const std::string expected = lowerCase(entry.fingerprint);
        // A missing, unreadable or oversized file has no digest, and an empty optional differs
        // from any string, so it is downloaded like a changed one. A file that already matches
        // costs no request.
        if (fileDigest(file) != expected) {
            auto response = net::SecureHttp::get(
                entry.url, std::chrono::duration_cast<std::chrono::milliseconds>(kCertificateTimeout));
            if (response.isFailure()) return response.exception();
            const auto &r = response.value();
            if (r.status != 200) {
                return core::AppException("Could not download " + entry.name + ": HTTP " + std::to_string(r.status));
            }
            // Checked before writing, so a wrong body never replaces the file on disk. An empty
            // fingerprint cannot equal a 64-digit digest and therefore always ends here.
            if (sha256Hex(r.body) != expected) return core::AppException("Fingerprint mismatch for " + entry.name);
            if (const auto error = platform::replaceFileAtomically(
                    file, std::string_view(reinterpret_cast<const char *>(r.body.data()), r.body.size()))) {
                return core::AppException("Cannot write " + file.string() + ": " + error.message() + ".");
            }
        }
        onDisk.push_back(entry);
    }

    // If the folder cannot be opened, the iterator starts at its end and nothing is deleted; the
    // result is still a success, as every listed file is in place.
    for (const auto &item : std::filesystem::directory_iterator(storeFolder_, ec)) {
        std::error_code itemError;
        // Subfolders are left alone.
        if (!item.is_regular_file(itemError)) continue;
        if (listed.count(item.path().filename().string()) != 0) continue;
        std::filesystem::remove(item.path(), itemError);  // one that cannot go is left
    }
    return onDisk;
}

core::Result<std::vector<TrustedCertificate>> TrustStoreService::refresh() const {
    auto json = fetchSignedManifest();
    if (json.isFailure()) return json.exception();
    std::vector<TrustedCertificate> entries;
    try {
        entries = readTrustListManifest(json.value());
    } catch (const core::FormatError &e) {
        return core::AppException(e.what());
    }
    // If this fails, the earlier kept list stays. A file already replaced for the new list then no
    // longer has the fingerprint the old list names, so downloadedAnchors leaves it out until a
    // refresh succeeds.
    auto result = downloadAll(entries);
    if (result.isFailure()) return result;
    // Kept only once every file matches it: verification trusts what this list vouches for.
    if (const auto error = platform::replaceFileAtomically(verifiedManifestPath(storeFolder_), json.value().dump())) {
        return core::AppException("Cannot keep the verified trust list: " + error.message() + ".");
    }
    return result;
}

// Works from disk alone, without the network. Trouble with the kept list as a whole gives no
// anchors, while trouble with one file drops only that certificate.
std::vector<core::CertificateInfo> downloadedAnchors(const std::filesystem::path &storeFolder,
                                                     const net::ManifestKeys &keys) {
    std::vector<core::CertificateInfo> anchors;
    // The limit is 16 MiB, larger than for a certificate because this file holds the whole list.
    const auto kept = readSmallFile(TrustStoreService::verifiedManifestPath(storeFolder), 16u << 20);
    if (!kept) return anchors;
    const auto json = nlohmann::json::parse(kept->begin(), kept->end(), nullptr, false);
    std::vector<TrustedCertificate> entries;
    try {
        // Checked again: the file sits in the person's folder, where anything may have changed it.
        if (json.is_discarded() || !keys.accepts(json)) return anchors;
        entries = readTrustListManifest(json);
    } catch (const std::exception &) {
        // Covers a signature member of the wrong kind as well as a malformed entry: verification
        // goes on without the downloaded anchors instead of failing.
        return anchors;
    }
    for (const auto &entry : entries) {
        if (!isPlainFileName(entry.fileName)) continue;
        const auto bytes = readSmallFile(storeFolder / entry.fileName, kMaxCertificateFile);
        // The bytes hashed are the very bytes parsed below; reading the file a second time would
        // let it change in between.
        if (!bytes || sha256Hex(*bytes) != lowerCase(entry.fingerprint)) continue;
        const auto der = TrustedCertificateStore::_toDer(*bytes);
        if (!der) continue;
        auto parsed = x509::X509Parser::parse(*der, kTrustListSource, {});
        if (parsed) anchors.push_back(std::move(parsed).value());
    }
    return anchors;
}

}  // namespace tavrel::trust
