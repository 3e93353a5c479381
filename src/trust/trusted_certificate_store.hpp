// The trust anchors shipped with the program: CA certificates (DER or PEM) in an assets/certs
// folder, loaded once per process and handed to chain building as the trusted certificates.
// Every certificate found serves as an anchor; which ones ship is a packaging decision.
// Depends on core, x509 and platform.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/bytes.hpp"
#include "core/models.hpp"

namespace tavrel::trust {

class TrustedCertificateStore {
public:
    // The cached list, else the first anchor folder that yields at least one certificate.
    static std::vector<core::CertificateInfo> loadFromAssets();
    // The certificates of one folder (not its subfolders), which become the cache. A missing
    // folder gives an empty list and leaves the cache alone.
    static std::vector<core::CertificateInfo> loadFromDirectory(const std::filesystem::path &path);
    // One certificate's DER from a DER or PEM (label CERTIFICATE) file; none otherwise.
    static std::optional<core::Bytes> _toDer(core::ByteView bytes);

    // In the order they are tried: certs in the asset bundle, assets/certs beside the executable,
    // assets/certs in the working directory.
    static std::vector<std::filesystem::path> anchorFolders();
    static std::vector<core::CertificateInfo> _loadFromFolders(const std::vector<std::filesystem::path> &folders);
    // Forgets the cache (tests; the program keeps it for its whole life).
    static void _resetCache();
};

}  // namespace tavrel::trust
