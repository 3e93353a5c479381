/*
 * Keeps the certificates a person adds as PEM files in one folder and joins them with the other
 * anchor sources for verification. Files are the only state: list, add and remove each read the
 * folder afresh, so files put there by hand count too. Reading runs from file bytes through
 * certificatesFromFile, which cuts a bundle into single DER blocks, to the X.509 parser; adding
 * goes the other way, writing each new certificate as its own PEM file. The file name without
 * extension serves as the anchor's name.
 */
#include "trust/user_anchor_store.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "core/text.hpp"
#include "crypto/encoding.hpp"
#include "platform/atomic_file.hpp"
#include "platform/driver_locations.hpp"
#include "platform/support_folder.hpp"
#include "trust/certificate_files.hpp"
#include "trust/trust_store_service.hpp"
#include "trust/trusted_certificate_store.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::trust {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// A bundle of CA certificates stays well below this; anything larger is not one.
constexpr std::uintmax_t kMaxFileSize = 4u << 20;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Chosen by extension alone; whether the content is DER or PEM is decided later by
// certificatesFromFile.
bool isCertificateFile(const std::filesystem::path &file) {
    const auto ext = lower(file.extension().string());
    return ext == ".pem" || ext == ".crt" || ext == ".cer" || ext == ".der";
}

std::vector<std::filesystem::path> certificateFiles(const std::filesystem::path &folder) {
    return filesOf(folder, isCertificateFile);
}

// Every certificate a file holds, each parsed; none when the file cannot be read.
std::vector<core::CertificateInfo> certificatesIn(const std::filesystem::path &file, const std::string &source) {
    std::vector<core::CertificateInfo> out;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return out;
    const auto bytes = readSmallFile(file, kMaxFileSize);
    if (!bytes) return out;
    // A block that does not parse is skipped and the rest of the bundle is kept.
    for (const auto &der : certificatesFromFile(*bytes)) {
        auto parsed = x509::X509Parser::parse(der, source, {});
        if (parsed) out.push_back(std::move(parsed).value());
    }
    return out;
}

// A file name from a common name: letters and digits kept (lower case), runs of anything else
// one dash. Names in other scripts give "anchor".
std::string fileStem(const core::CertificateInfo &c) {
    // For example, "Root CA (2024)" becomes "root-ca-2024": the space and the bracket after "ca"
    // share one dash, and the dash left by the closing bracket is removed at the end.
    std::string stem;
    for (const unsigned char ch : c.subjectCN()) {
        // The 0x80 test keeps the name ASCII even where the C locale counts higher bytes as
        // letters.
        if (std::isalnum(ch) != 0 && ch < 0x80) {
            stem.push_back(static_cast<char>(std::tolower(ch)));
        } else if (!stem.empty() && stem.back() != '-') {
            stem.push_back('-');
        }
    }
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    if (stem.size() > 60) stem.resize(60);
    return stem.empty() ? "anchor" : stem;
}

std::string toPem(core::ByteView der) {
    const std::string base64 = crypto::base64Encode(der);
    std::string pem(kBegin);
    pem += '\n';
    // PEM lines hold 64 characters, and substr shortens the last one: 100 bytes of DER give 136
    // Base64 characters, written as lines of 64, 64 and 8.
    for (std::size_t i = 0; i < base64.size(); i += 64) {
        pem += base64.substr(i, 64);
        pem += '\n';
    }
    pem += kEnd;
    pem += '\n';
    return pem;
}

}  // namespace

std::vector<core::Bytes> certificatesFromFile(core::ByteView bytes) {
    std::vector<core::Bytes> out;
    if (bytes.empty()) return out;
    if (bytes[0] == 0x30) {
        out.emplace_back(bytes.begin(), bytes.end());
        return out;
    }
    if (!core::isValidUtf8(bytes)) return out;
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // The search goes on just after the start of the last opening boundary, not after its closing
    // one. If a block lacks its END line, the text up to the next END holds two BEGIN lines and
    // _toDer refuses it; the next round then starts at the second BEGIN and still reads that
    // certificate.
    for (auto begin = text.find(kBegin); begin != std::string_view::npos; begin = text.find(kBegin, begin + 1)) {
        const auto bodyStart = begin + kBegin.size();
        const auto end = text.find(kEnd, bodyStart);
        // Without a closing boundary after this point, no later block can be complete either.
        if (end == std::string_view::npos) break;
        // Each block on its own: _toDer reads exactly one.
        const auto block = text.substr(begin, end + kEnd.size() - begin);
        if (auto der = TrustedCertificateStore::_toDer(core::asBytes(block))) out.push_back(std::move(*der));
    }
    return out;
}

std::vector<core::CertificateInfo> readAnchorFolder(const std::filesystem::path &folder, const std::string &source) {
    std::vector<core::CertificateInfo> out;
    for (const auto &file : certificateFiles(folder)) {
        auto parsed = certificatesIn(file, source);
        out.insert(out.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    }
    return out;
}

UserAnchorStore UserAnchorStore::inSupportFolder() {
    return UserAnchorStore(platform::supportFolder() / "anchors");
}

std::vector<UserAnchor> UserAnchorStore::list() const {
    std::vector<UserAnchor> out;
    for (const auto &file : certificateFiles(folder_)) {
        // Certificates of one bundle placed in the folder by hand all carry that file's name, so
        // names in the list need not be unique.
        for (auto &certificate : certificatesIn(file, kUserAnchorSource)) {
            out.push_back({platform::pathToUtf8(file.stem()), std::move(certificate)});
        }
    }
    return out;
}

// Each certificate is written in turn, and a failed write does not undo the ones before it. When
// all are already known, the result is a successful empty list.
core::Result<std::vector<UserAnchor>> UserAnchorStore::add(const std::filesystem::path &file) const {
    std::error_code readable;
    if (!std::filesystem::is_regular_file(file, readable)) {
        return core::AppException("Cannot read " + platform::pathToUtf8(file) + ".");
    }
    const auto certificates = certificatesIn(file, kUserAnchorSource);
    if (certificates.empty()) {
        return core::AppException(platform::pathToUtf8(file) +
                                  " holds no certificate (expected a DER or PEM certificate file).");
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return core::AppException("Cannot create the anchors folder " + platform::pathToUtf8(folder_) + ".");

    // Read once and extended in the loop, so it covers both what was on disk and what this call
    // has added.
    auto existing = list();
    std::vector<UserAnchor> added;
    for (const auto &certificate : certificates) {
        // Sameness goes by thumbprint, not by name: a renewed CA certificate with the same common
        // name is added as a new anchor.
        const bool known = std::any_of(existing.begin(), existing.end(), [&](const UserAnchor &a) {
            return a.certificate.thumbprint == certificate.thumbprint;
        });
        if (known) continue;
        std::string name = fileStem(certificate);
        const auto taken = [&](const std::string &candidate) {
            return std::any_of(existing.begin(), existing.end(),
                               [&](const UserAnchor &a) { return a.name == candidate; });
        };
        // Without the suffix, the write below would replace the anchor that has this name. A
        // second "Example Root" whose thumbprint starts with 1A2B3C4D becomes
        // "example-root-1a2b3c4d".
        if (taken(name)) {
            name += '-';
            name += lower(certificate.thumbprint.substr(0, 8));
        }
        if (auto error = platform::replaceFileAtomically(folder_ / (name + ".pem"), toPem(certificate.derBytes))) {
            return core::AppException("Cannot write to the anchors folder " + platform::pathToUtf8(folder_) + ": " +
                                      error.message() + ".");
        }
        // Makes a certificate repeated later in the same file count as known, and a shared common
        // name count as taken.
        existing.push_back({name, certificate});
        added.push_back({name, certificate});
    }
    return added;
}

core::Result<UserAnchor> UserAnchorStore::remove(const std::string &nameOrThumbprint) const {
    const auto wanted = lower(nameOrThumbprint);
    for (const auto &file : certificateFiles(folder_)) {
        const auto certificates = certificatesIn(file, kUserAnchorSource);
        const std::string name = platform::pathToUtf8(file.stem());
        for (const auto &certificate : certificates) {
            // A name must match exactly, case included, while a thumbprint matches in either case.
            // The first match in path order is taken.
            if (name != nameOrThumbprint && lower(certificate.thumbprint) != wanted) continue;
            std::error_code ec;
            std::filesystem::remove(file, ec);
            if (ec)
                return core::AppException("Cannot remove " + platform::pathToUtf8(file) + ": " + ec.message() + ".");
            return UserAnchor{name, certificate};
        }
    }
    return core::AppException("No anchor named " + nameOrThumbprint + " (see `tavrel-cli trust list`).");
}

// The shipped anchors come from the process-wide cache; the other two sources are read from disk
// on each call, so a refresh or an added or removed anchor takes effect at the next call. A
// certificate present in several sources appears several times.
std::vector<core::CertificateInfo> trustedAnchors() {
    auto anchors = TrustedCertificateStore::loadFromAssets();
    for (auto &anchor : downloadedAnchors()) anchors.push_back(std::move(anchor));
    for (auto &anchor : UserAnchorStore::inSupportFolder().list()) anchors.push_back(std::move(anchor.certificate));
    return anchors;
}

}  // namespace tavrel::trust
