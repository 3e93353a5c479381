// The implementation of what maker_server.hpp declares.
#include "support/maker_server.hpp"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tavrel::test {

// The environment is changed last, so if the folder or the copy fails, the exception leaves the
// old value in place. The old value is copied into a string because the pointer from getenv need
// not survive the later change.
PinnedTestCa::PinnedTestCa() {
    if (const char *old = std::getenv("TAVREL_ASSETS_DIR")) previous_ = old;
    std::filesystem::create_directories(assets_ / "tls");
    std::filesystem::copy_file(serverPki() / "ca.pem", assets_ / "tls" / "cacert.pem");
    setEnvironmentVariable("TAVREL_ASSETS_DIR", assets_.path().string());
}

// Runs before assets_ is destroyed, so the variable stops naming the temporary folder first. If it
// was not set at the start, previous_ is empty and the variable is removed again.
PinnedTestCa::~PinnedTestCa() {
    setEnvironmentVariable("TAVREL_ASSETS_DIR", previous_);
}

namespace {

// The message carries stderr first and then stdout, so a failed test shows what the tool said.
void runOrThrow(const std::vector<std::string> &argv) {
    const auto result = runProcess(argv);
    if (result.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + result.err + result.out);
}

}  // namespace

MakerKeys makeMakerKeys(const std::filesystem::path &folder) {
    MakerKeys keys;
    keys.hmacKeyFile = folder / "hmac.key";
    keys.privateKey = folder / "maker-ed25519.pem";
    keys.publicKey = folder / "maker-ed25519.pub.pem";
    const auto rand = runProcess({"openssl", "rand", "-hex", "32"});
    if (rand.exitCode != 0) throw std::runtime_error("openssl rand failed");
    // 32 random bytes print as 64 hex digits; cutting there drops the line feed, so hmacKey holds
    // the bare text while the file gets its own line end.
    keys.hmacKey = rand.out.substr(0, 64);
    writeFile(keys.hmacKeyFile, keys.hmacKey + "\n");
    runOrThrow({"openssl", "genpkey", "-algorithm", "ED25519", "-out", keys.privateKey.string()});
    runOrThrow({"openssl", "pkey", "-in", keys.privateKey.string(), "-pubout", "-out", keys.publicKey.string()});
    const auto der = folder / "maker-ed25519.pub.der";
    runOrThrow({"openssl", "pkey", "-pubin", "-in", keys.publicKey.string(), "-outform", "DER", "-out", der.string()});
    const std::string bytes = readFile(der);
    // An Ed25519 SubjectPublicKeyInfo ends with the 32 raw key bytes.
    if (bytes.size() < 32) throw std::runtime_error("unexpected Ed25519 public key");
    // The DER form is 44 bytes long, a 12-byte header and then the key, so this copies bytes 12 to
    // 43.
    keys.publicKeyRaw.assign(bytes.end() - 32, bytes.end());
    return keys;
}

nlohmann::json signWithCli(const std::string &cli, const nlohmann::json &content, const MakerKeys &keys,
                           const std::filesystem::path &folder) {
    // Numbers the files across all calls in the test program, so manifests signed in the same
    // folder do not overwrite each other.
    static int counter = 0;
    const auto file = folder / ("manifest-" + std::to_string(++counter) + ".json");
    writeFile(file, content.dump());
    const auto result = runProcess({cli, "manifest", "sign", file.string(), "--hmac-key", keys.hmacKeyFile.string(),
                                    "--ed25519-key", keys.privateKey.string()});
    if (result.exitCode != 0) throw std::runtime_error("manifest sign failed: " + result.err);
    // The command writes the signed manifest back to the file it was given, so the result is read
    // from the same path as the input.
    return nlohmann::json::parse(readFile(file));
}

LocalMakerServer::LocalMakerServer()
    : server_(
          [this](const httplib::Request &req, httplib::Response &res) {
              // The answer is copied out under the lock and sent after it is released, so a test
              // can call put() while a body is being prepared. The handler uses mutex_ and
              // answers_, which are declared before server_ and therefore exist before it starts
              // and outlive it.
              Answer answer;
              {
                  std::lock_guard lock(mutex_);
                  const auto it = answers_.find(req.path);
                  if (it == answers_.end()) {
                      res.status = 404;
                      res.set_content("no such file", "text/plain");
                      return;
                  }
                  answer = it->second;
              }
              res.status = answer.status;
              // A file takes precedence over body and withLength. Its size is announced up front,
              // so the client learns the length although the content is read piece by piece.
              if (!answer.file.empty()) {
                  const auto size = std::filesystem::file_size(answer.file);
                  auto in = std::make_shared<std::ifstream>(answer.file, std::ios::binary);
                  res.set_content_provider(static_cast<std::size_t>(size), "application/zip",
                                           [in](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                               // Sends at most 256 KiB per call; httplib calls
                                               // again with a higher offset until the announced
                                               // size is reached. A 600 KiB file thus takes three
                                               // calls, of 256, 256 and 88 KiB. The shared pointer
                                               // in the capture keeps the stream open between them.
                                               std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                                               in->seekg(static_cast<std::streamoff>(offset));
                                               in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                               sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                                               return true;
                                           });
              } else if (!answer.withLength) {
                  auto body = std::make_shared<std::string>(answer.body);
                  res.set_chunked_content_provider("application/octet-stream",
                                                   [body](std::size_t offset, httplib::DataSink &sink) {
                                                       // The first call, at offset 0, writes the whole
                                                       // body; the next finds the offset at the end and
                                                       // finishes the chunked reply. An empty body finishes
                                                       // on the first call.
                                                       if (offset < body->size()) {
                                                           sink.write(body->data() + offset, body->size() - offset);
                                                       } else {
                                                           sink.done();
                                                       }
                                                       return true;
                                                   });
              } else {
                  res.set_content(answer.body, "application/octet-stream");
              }
          },
          serverPki() / "server.pem", serverPki() / "server.key") {}

// Replaces an earlier answer for the same path, so a test can change what the server gives between
// two requests.
void LocalMakerServer::put(const std::string &path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

// Counts in the server's own request log, so answers_ and its mutex are not needed here. The path
// must match exactly.
int LocalMakerServer::hits(const std::string &path) const {
    int n = 0;
    for (const auto &r : server_.requests()) {
        if (r.path == path) ++n;
    }
    return n;
}

}  // namespace tavrel::test
