// The maker's side for the trust-list and update tests: an HTTPS server on 127.0.0.1 whose
// certificate comes from the private test CA, that CA installed as the program's pinned bundle
// (so every request fails against the system's roots first and succeeds on the fallback), and
// maker keys made by OpenSSL with manifests signed by `tavrel-cli manifest sign`.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/bytes.hpp"
#include "support/local_servers.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

// For the life of the object the program's asset folder ($TAVREL_ASSETS_DIR) is a temporary
// one whose tls/cacert.pem is the test CA that issued the local HTTPS servers' certificates.
class PinnedTestCa {
public:
    PinnedTestCa();
    ~PinnedTestCa();
    PinnedTestCa(const PinnedTestCa &) = delete;
    PinnedTestCa &operator=(const PinnedTestCa &) = delete;

private:
    TempDir assets_;
    std::optional<std::string> previous_;
};

struct MakerKeys {
    std::filesystem::path hmacKeyFile;  // the 64-character key text
    std::filesystem::path privateKey;   // Ed25519, PEM
    std::filesystem::path publicKey;    // Ed25519, PEM
    std::string hmacKey;
    core::Bytes publicKeyRaw;  // 32 bytes
};

// A fresh HMAC key and Ed25519 key pair in `folder`, made by the openssl command.
MakerKeys makeMakerKeys(const std::filesystem::path &folder);

// `content` signed by `tavrel-cli manifest sign` (the program at `cli`) with `keys`; throws when
// the command fails.
nlohmann::json signWithCli(const std::string &cli, const nlohmann::json &content, const MakerKeys &keys,
                           const std::filesystem::path &folder);

// An HTTPS server answering GETs by path (the query left aside) from a table the test fills.
class LocalMakerServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool withLength = true;      // false: chunked, so the client learns no length
        std::filesystem::path file;  // when set, the body is streamed from this file
    };

    LocalMakerServer();
    void put(const std::string &path, Answer answer);
    void put(const std::string &path, const std::string &body) { put(path, Answer{200, body, true, {}}); }
    // "127.0.0.1:port", what the maker-server setting holds.
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    std::string url(const std::string &path) const { return server_.url(path); }
    // How many GETs asked for this path.
    int hits(const std::string &path) const;
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    LocalHttpServer server_;
};

}  // namespace tavrel::test
