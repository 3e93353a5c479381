// The trust anchors the person adds: CA certificates kept in the support folder's "anchors"
// folder, apart from the shipped anchors and from the downloaded trust list (whose refresh
// never touches this folder). Every verification trusts them next to the shipped ones, and a
// chain that ends in one of them says so.
//
// Files are read whatever their certificate extension (.pem, .crt, .cer, .der, in any case) and
// in DER or PEM, several certificates in one PEM file included, so that what a CA publishes can
// be used as it comes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/models.hpp"
#include "core/result.hpp"

namespace tavrel::trust {

// The tokenId of the certificates read from the person's anchors folder.
inline constexpr const char *kUserAnchorSource = "user-anchors";

// The DER of every certificate a file holds: the file itself when it is DER, else each
// CERTIFICATE block of its PEM text. Empty when it holds none.
std::vector<core::Bytes> certificatesFromFile(core::ByteView bytes);

// Every certificate of the certificate files of a folder (not its subfolders), files in name
// order; a file that cannot be read or parsed is skipped. `source` becomes each one's tokenId.
std::vector<core::CertificateInfo> readAnchorFolder(const std::filesystem::path &folder, const std::string &source);

struct UserAnchor {
    std::string name;  // what `trust remove` takes: the file name without its extension
    core::CertificateInfo certificate;
};

class UserAnchorStore {
public:
    explicit UserAnchorStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The support folder's "anchors".
    static UserAnchorStore inSupportFolder();

    const std::filesystem::path &folder() const { return folder_; }

    std::vector<UserAnchor> list() const;
    // Adds every certificate of a DER or PEM file, each as a file of its own named after its
    // common name. A certificate already trusted is not added twice (it is not in the result).
    // Fails when the file cannot be read or holds no certificate, or the folder cannot be written.
    core::Result<std::vector<UserAnchor>> add(const std::filesystem::path &file) const;
    // Removes the anchor of that name, or of that SHA-1 thumbprint. Fails when there is none.
    core::Result<UserAnchor> remove(const std::string &nameOrThumbprint) const;

private:
    std::filesystem::path folder_;
};

// What a verification trusts: the shipped anchors, the maker's downloaded list as last verified,
// then the person's own.
std::vector<core::CertificateInfo> trustedAnchors();

}  // namespace tavrel::trust
