// The implementation of what trusted_certificate_store.hpp declares;
// it may use core, x509 and platform.
#include "trust/trusted_certificate_store.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "crypto/encoding.hpp"
#include "platform/executable_path.hpp"
#include "trust/certificate_files.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::trust {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";
// A CA certificate is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxListFileSize = 1u << 20;

// Guards cache. It is not recursive, so no function may call another that locks it while holding
// it.
std::mutex cacheMutex;
// No value means nothing has been loaded yet; an empty list means the folders were searched and
// gave nothing. _loadFromFolders searches only in the first case.
std::optional<std::vector<core::CertificateInfo>> cache;

// The extension is compared in lower case, so "ROOT.CRT" counts. Unlike the person's anchors
// folder, ".pem" is not accepted here; PEM text is recognised by content in a file with one of
// these extensions.
bool hasCertificateExtension(const std::filesystem::path &file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".crt" || ext == ".cer" || ext == ".der";
}

// A file that cannot be read, converted or parsed is skipped, so one bad file does not cost the
// others.
std::vector<core::CertificateInfo> readFolder(const std::filesystem::path &path) {
    std::vector<core::CertificateInfo> certificates;
    for (const auto &file : filesOf(path, hasCertificateExtension)) {
        const auto bytes = readSmallFile(file, kMaxListFileSize);
        if (!bytes) continue;
        const auto der = TrustedCertificateStore::_toDer(*bytes);
        if (!der) continue;
        auto parsed = x509::X509Parser::parse(*der, "trusted-store", {});
        if (parsed) certificates.push_back(std::move(parsed).value());
    }
    return certificates;
}

}  // namespace

// Tells DER from PEM by content, not by file name.
std::optional<core::Bytes> TrustedCertificateStore::_toDer(core::ByteView bytes) {
    if (bytes.empty()) return std::nullopt;
    // 0x30 is the ASN.1 SEQUENCE tag that opens every DER certificate. Only this byte is looked
    // at; whether the rest is a certificate is left to the parser.
    if (bytes[0] == 0x30) return core::Bytes(bytes.begin(), bytes.end());
    if (!core::isValidUtf8(bytes)) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    const auto begin = text.find(kPemBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    // A bundle of several certificates is not one anchor.
    if (text.find(kPemBegin, begin + kPemBegin.size()) != std::string_view::npos) return std::nullopt;
    const auto bodyStart = begin + kPemBegin.size();
    const auto end = text.find(kPemEnd, bodyStart);
    if (end == std::string_view::npos) return std::nullopt;
    // Explanatory text around the boundaries is allowed and ignored; inside, only Base64.
    std::string base64;
    for (const char c : text.substr(bodyStart, end - bodyStart)) {
        // Line breaks, CR LF included, are dropped before decoding.
        if (!std::isspace(static_cast<unsigned char>(c))) base64.push_back(c);
    }
    auto der = crypto::base64Decode(base64);
    // Valid Base64 is not enough: the decoded bytes must open with the same tag as a plain DER
    // file.
    if (!der || der->empty() || (*der)[0] != 0x30) return std::nullopt;
    return der;
}

std::vector<core::CertificateInfo> TrustedCertificateStore::loadFromDirectory(const std::filesystem::path &path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return {};
    auto certificates = readFolder(path);
    // Locked only after the folder has been read, so file access does not hold up other threads.
    // An existing folder replaces the cache even when it yields nothing.
    const std::lock_guard lock(cacheMutex);
    cache = certificates;
    return certificates;
}

std::vector<std::filesystem::path> TrustedCertificateStore::anchorFolders() {
    std::vector<std::filesystem::path> folders{platform::assetsFolder() / "certs"};
    const auto exeFolder = platform::executablePath().parent_path();
    if (!exeFolder.empty()) folders.push_back(exeFolder / "assets" / "certs");
    std::error_code ec;
    // A working directory that cannot be determined only leaves out the last candidate.
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) folders.push_back(cwd / "assets" / "certs");
    return folders;
}

std::vector<core::CertificateInfo> TrustedCertificateStore::_loadFromFolders(
    const std::vector<std::filesystem::path> &folders) {
    {
        // The lock ends with this block because loadFromDirectory takes the same mutex; holding it
        // across the loop would deadlock. Two threads may therefore both search the first time,
        // and the later result stays cached.
        const std::lock_guard lock(cacheMutex);
        if (cache) return *cache;
    }
    for (const auto &folder : folders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        auto certificates = loadFromDirectory(folder);
        if (!certificates.empty()) return certificates;
    }
    const std::lock_guard lock(cacheMutex);
    // Remembers the empty result, so later calls do not search again. Certificates added
    // afterwards are seen only after _resetCache or a direct loadFromDirectory.
    cache.emplace();
    return {};
}

std::vector<core::CertificateInfo> TrustedCertificateStore::loadFromAssets() {
    return _loadFromFolders(anchorFolders());
}

void TrustedCertificateStore::_resetCache() {
    const std::lock_guard lock(cacheMutex);
    cache.reset();
}

}  // namespace tavrel::trust
