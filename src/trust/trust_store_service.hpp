// The maker's trust list: a signed list of CA certificates fetched from the maker's server, each
// certificate downloaded and checked against its SHA-256 fingerprint and kept in the support
// folder's "trusted" folder, files the list no longer names deleted. The list as last verified is
// kept beside that folder, so that verification trusts exactly the files that list vouches for.
// Depends on core, net, crypto, x509 and platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "net/signed_response.hpp"

namespace tavrel::trust {

struct TrustedCertificate {
    std::int64_t id = 0;
    std::string name;
    std::string fileName;
    std::string fingerprint;  // SHA-256 of the file, hexadecimal in either case
    std::int64_t size = 0;
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<core::DateTime> notBefore;
    std::optional<core::DateTime> notAfter;
    std::optional<core::DateTime> uploadedAt;
    std::optional<std::string> notes;
    std::string url;

    friend bool operator==(const TrustedCertificate &, const TrustedCertificate &) = default;
};

// A name that stays in the folder it is joined to: not empty, no path separator (either kind),
// no drive, not "." or "..".
bool isPlainFileName(std::string_view name);

// The entries of a trust-list manifest whose signature has been checked. Throws core::FormatError
// when the manifest is not an object or an entry has a member of the wrong kind.
std::vector<TrustedCertificate> readTrustListManifest(const nlohmann::json &manifest);

class TrustStoreService {
public:
    // `serverHost` is the maker's server (host[:port]), reached over HTTPS.
    explicit TrustStoreService(std::string serverHost, std::filesystem::path storeFolder = defaultStorePath(),
                               net::ManifestKeys keys = {});

    core::Result<std::vector<TrustedCertificate>> fetchManifest() const;
    core::Result<std::vector<TrustedCertificate>> downloadAll(const std::vector<TrustedCertificate> &entries) const;
    // fetchManifest, then downloadAll; when both succeed the manifest is kept as the list last
    // verified.
    core::Result<std::vector<TrustedCertificate>> refresh() const;
    const std::filesystem::path &storePath() const { return storeFolder_; }

    // The support folder's "trusted".
    static std::filesystem::path defaultStorePath();
    // Where the list last verified is kept for a store folder: beside it.
    static std::filesystem::path verifiedManifestPath(const std::filesystem::path &storeFolder);

private:
    core::Result<nlohmann::json> fetchSignedManifest() const;

    std::string serverHost_;
    std::filesystem::path storeFolder_;
    net::ManifestKeys keys_;
};

// The certificates of the list last verified whose files are on disk with the listed
// fingerprint; a file changed since is left out. Empty when no list was ever verified.
std::vector<core::CertificateInfo> downloadedAnchors(
    const std::filesystem::path &storeFolder = TrustStoreService::defaultStorePath(),
    const net::ManifestKeys &keys = {});

// The tokenId of the certificates from the downloaded list.
inline constexpr const char *kTrustListSource = "trust-list";

}  // namespace tavrel::trust
