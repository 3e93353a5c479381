/*
 * Runs the servers that tests talk to on the local machine: an HTTP or HTTPS server that records
 * its requests, a timestamp authority on top of it, and an openssl OCSP responder as a child
 * process. Their certificates come from one folder that a script fills on first use. A timestamp
 * request takes the next scripted reply if there is one; otherwise grant() edits the request as
 * the mode wants, lets OpenSSL answer it and may swap the certificates in the token.
 */
#include "support/local_servers.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "crypto/encoding.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

const std::filesystem::path &serverPki() {
    // Static, so the folder lasts as long as the path that points into it.
    static const TempDir dir;
    // Made once, even when several threads ask at the same time. If the script fails, the
    // exception leaves it unset and the next call tries again.
    static const std::filesystem::path pki = [] {
        const auto folder = dir.path() / "pki";
        const auto r = runProcess({std::string(TAVREL_TEST_SUPPORT_DIR) + "/make-server-pki.sh", folder.string()});
        if (r.exitCode != 0) throw std::runtime_error("make-server-pki.sh failed: " + r.err);
        return folder;
    }();
    return pki;
}

// Takes the name without ".pem" and lets the openssl program turn the file into DER.
core::Bytes serverPkiCertificate(const std::string &name) {
    const auto r = runProcess({"openssl", "x509", "-in", (serverPki() / (name + ".pem")).string(), "-outform", "DER"});
    if (r.exitCode != 0) throw std::runtime_error("cannot read " + name + ".pem: " + r.err);
    return core::Bytes(r.out.begin(), r.out.end());
}

bool opensslVerifiesToken(core::ByteView token, core::ByteView digest, std::string &diagnostics) {
    const TempDir dir;
    writeFile(dir / "token.der", core::toString(token));
    // The file holds a bare token and not a whole response, hence -token_in. Passing tsa.pem lets
    // a token that carries no certificate be checked too.
    const auto r = runProcess({"openssl", "ts", "-verify", "-token_in", "-in", (dir / "token.der").string(), "-digest",
                               crypto::toHexLower(digest), "-CAfile", (serverPki() / "ca.pem").string(), "-untrusted",
                               (serverPki() / "tsa.pem").string()});
    diagnostics = r.out + r.err;
    // Needs both the exit code and the printed verdict; the diagnostics are set either way.
    return r.exitCode == 0 && r.out.find("Verification: OK") != std::string::npos;
}

std::optional<std::string> ReceivedRequest::header(const std::string &name) const {
    for (const auto &[key, value] : headers) {
        // Header names do not depend on case, so "content-type" finds "Content-Type".
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

LocalHttpServer::LocalHttpServer(Handler handler, const std::filesystem::path &cert, const std::filesystem::path &key) {
    // An empty certificate path means plain HTTP, and url() follows the same choice through tls_.
    if (!cert.empty()) {
        server_ = std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str());
        tls_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto route = [this, handler](const httplib::Request &req, httplib::Response &res) {
        {
            // Requests may come on several server threads. The lock covers only the recording and
            // is released before the handler runs, so a slow handler does not hold up requests().
            std::lock_guard lock(mutex_);
            ReceivedRequest r{req.method, req.path, {}, req.body};
            for (const auto &[k, v] : req.headers) r.headers.emplace(k, v);
            requests_.push_back(std::move(r));
        }
        handler(req, res);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    // The system picks a free port on the loopback address, so servers in parallel tests do not
    // collide.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, since a joinable thread destroyed during unwinding would
    // end the process.
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    // Listening blocks, so it gets its own thread. The wait below lets a test connect at once and
    // makes sure that the destructor's stop() meets a running server.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
    // Makes listen_after_bind return; without it the join would wait forever.
    server_->stop();
    thread_.join();
}

std::string LocalHttpServer::url(const std::string &path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> LocalHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

LocalTsa::LocalTsa(Mode mode)
    : mode_(mode), server_([this](const httplib::Request &req, httplib::Response &res) {
          std::optional<Reply> reply;
          {
              std::lock_guard lock(mutex_);
              // One scripted reply per request, in order; once they are used up, requests are
              // granted again. The reply is moved out of the shared queue under the lock and sent
              // without it.
              if (!script_.empty()) {
                  reply = script_.front();
                  script_.pop_front();
              }
          }
          if (reply) {
              res.status = reply->httpStatus;
              res.set_content(reply->body, "application/timestamp-reply");
              return;
          }
          const auto der = grant(req.body, mode_);
          res.status = 200;
          res.set_content(std::string(der.begin(), der.end()), "application/timestamp-reply");
      }) {
    // The PKI is made now rather than at the first request: its certificates are valid from the
    // second they are made, and a test that reads the clock after starting the TSA must not see
    // them as not yet valid.
    (void)serverPki();
}

void LocalTsa::script(std::deque<Reply> replies) {
    std::lock_guard lock(mutex_);
    // Replaces the queue, so replies left from an earlier script are dropped.
    script_ = std::move(replies);
}

namespace {

// Takes the free function as a template argument, so the pointers carry no extra state. The
// function must return void, which is why BIOs use BIO_free_all and not BIO_free.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};

std::int64_t nextSerial() {
    // Atomic because requests may be answered on several threads; tokens of one process get 1, 2,
    // 3 and so on.
    static std::atomic<std::int64_t> serial{1};
    return serial++;
}

// OpenSSL takes over the returned integer and frees it.
ASN1_INTEGER *serialCallback(TS_RESP_CTX *, void *) {
    ASN1_INTEGER *serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set_int64(serial, nextSerial());
    return serial;
}

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Request = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;

void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("test TSA: ") + what);
}

Cert readCert(const std::filesystem::path &file) {
    Bio bio(BIO_new_file(file.string().c_str(), "r"));
    // A file that does not open leaves the certificate null, so one check covers both failures.
    Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    require(cert != nullptr, "cannot read a certificate");
    return cert;
}

Key readKey(const std::filesystem::path &file) {
    Bio bio(BIO_new_file(file.string().c_str(), "r"));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    require(key != nullptr, "cannot read a key");
    return key;
}

// The TSA's own certificate and key, and the spoiled copies the modes need, made once.
struct TsaCredentials {
    Cert cert;
    Key key;
    Cert impostor;  // the TSA's names, serial and usages with a key of its own
    Key impostorKey;
    Cert withoutUsage;  // the TSA's certificate without extended key usage, reissued by the CA

    static const TsaCredentials &get() {
        // Built once, as key generation is slow, and shared read-only by the requests that follow.
        static const TsaCredentials credentials = [] {
            const auto &pki = serverPki();
            TsaCredentials c{readCert(pki / "tsa.pem"), readKey(pki / "tsa.key"), nullptr, nullptr, nullptr};
            c.impostorKey.reset(EVP_RSA_gen(2048));
            c.impostor.reset(X509_dup(c.cert.get()));
            // The new public key goes in before signing, as the signature covers it. The copy
            // still names the CA as its issuer but is signed with its own key.
            require(c.impostorKey && c.impostor && X509_set_pubkey(c.impostor.get(), c.impostorKey.get()) == 1 &&
                        X509_sign(c.impostor.get(), c.impostorKey.get(), EVP_sha256()) > 0,
                    "cannot make the impostor certificate");
            c.withoutUsage.reset(X509_dup(c.cert.get()));
            require(c.withoutUsage != nullptr, "out of memory");
            const int usage = X509_get_ext_by_NID(c.withoutUsage.get(), NID_ext_key_usage, -1);
            // X509_delete_ext hands the extension over to the caller, who has to free it.
            X509_EXTENSION_free(X509_delete_ext(c.withoutUsage.get(), usage));
            const Key caKey = readKey(pki / "ca.key");
            // Removing the extension changed the signed content, so the CA signs again. The copy
            // then still chains to the CA and lacks only the usage.
            require(X509_sign(c.withoutUsage.get(), caKey.get(), EVP_sha256()) > 0, "cannot reissue the certificate");
            return c;
        }();
        return credentials;
    }
};

// The request as the responder is to see it: a mode that answers another request edits it.
std::string editRequest(const std::string &der, LocalTsa::Mode mode) {
    // d2i moves this pointer forward, so it must not be the only one to the data.
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    Request req(d2i_TS_REQ(nullptr, &p, static_cast<long>(der.size())));
    if (!req) return der;  // the responder answers what it cannot read with a rejection
    // A request without a nonce has nothing to change and is passed on as it came.
    if (mode == LocalTsa::Mode::otherNonce && TS_REQ_get_nonce(req.get()) != nullptr) {
        std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> nonce(
            ASN1_INTEGER_to_BN(TS_REQ_get_nonce(req.get()), nullptr));
        // A nonce of 7 becomes 8, so the token is properly signed but answers another request.
        // TS_REQ_set_nonce copies it, and this one is still freed here.
        std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>> other(
            nonce && BN_add_word(nonce.get(), 1) == 1 ? BN_to_ASN1_INTEGER(nonce.get(), nullptr) : nullptr);
        require(other && TS_REQ_set_nonce(req.get(), other.get()) == 1, "cannot change the nonce");
    } else if (mode == LocalTsa::Mode::otherImprint) {
        ASN1_OCTET_STRING *digest = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(req.get()));
        std::string bytes(reinterpret_cast<const char *>(ASN1_STRING_get0_data(digest)),
                          static_cast<std::size_t>(ASN1_STRING_length(digest)));
        // Flips the lowest bit of the last byte, for example 0x5A to 0x5B. The length stays, so
        // the digest still fits its algorithm.
        if (!bytes.empty()) bytes.back() = static_cast<char>(bytes.back() ^ 1);
        require(ASN1_STRING_set(digest, bytes.data(), static_cast<int>(bytes.size())) == 1, "cannot change the digest");
    } else if (mode == LocalTsa::Mode::withoutCertificate) {
        TS_REQ_set_cert_req(req.get(), 0);
    } else {
        return der;
    }
    // The first call gives only the length; the second writes and moves its pointer, hence the
    // separate q.
    std::string out(static_cast<std::size_t>(i2d_TS_REQ(req.get(), nullptr)), '\0');
    auto *q = reinterpret_cast<unsigned char *>(out.data());
    i2d_TS_REQ(req.get(), &q);
    return out;
}

// Puts `cert` in place of the certificates the token carries; a token that carries none (the
// request did not ask for them) stays as it is.
void replaceCertificates(TS_RESP *resp, X509 *cert) {
    PKCS7 *token = TS_RESP_get_token(resp);
    if (token == nullptr || !PKCS7_type_is_signed(token) || sk_X509_num(token->d.sign->cert) <= 0) return;
    STACK_OF(X509) *certs = sk_X509_new_null();
    // The list keeps a reference of its own, taken below, so freeing the response later leaves the
    // caller's certificate alive. The signature does not cover this list, so it can be changed
    // after signing.
    require(certs != nullptr && sk_X509_push(certs, cert) > 0, "out of memory");
    X509_up_ref(cert);
    sk_X509_pop_free(token->d.sign->cert, X509_free);
    token->d.sign->cert = certs;
}

}  // namespace

core::Bytes LocalTsa::grant(const std::string &requestDer, Mode mode) {
    const auto &c = TsaCredentials::get();
    const bool impostor = mode == Mode::foreignKey;
    std::unique_ptr<TS_RESP_CTX, Deleter<TS_RESP_CTX, TS_RESP_CTX_free>> ctx(TS_RESP_CTX_new());
    // The policy for requests that name none; a request that asks for another is rejected.
    std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>> policy(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
    require(ctx && policy, "out of memory");
    require(TS_RESP_CTX_set_signer_cert(ctx.get(), (impostor ? c.impostor : c.cert).get()) == 1 &&
                TS_RESP_CTX_set_signer_key(ctx.get(), (impostor ? c.impostorKey : c.key).get()) == 1,
            "cannot set the signer");
    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get());
    // Only these digests are accepted. A request with another one gets a rejection as its
    // response, not an exception here.
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha256());
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha384());
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha512());
    TS_RESP_CTX_set_serial_cb(ctx.get(), serialCallback, nullptr);
    const std::string edited = editRequest(requestDer, mode);
    Bio in(BIO_new_mem_buf(edited.data(), static_cast<int>(edited.size())));
    std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>> resp(TS_RESP_create_response(ctx.get(), in.get()));
    require(resp != nullptr, "could not answer");
    // Signed with the impostor's key but carrying the real certificate, so the signature does not
    // fit the key it shows.
    if (impostor) replaceCertificates(resp.get(), c.cert.get());
    // Swapped in after signing because OpenSSL refuses a signer certificate that is not meant for
    // timestamps.
    if (mode == Mode::notForTimestamps) replaceCertificates(resp.get(), c.withoutUsage.get());
    const int length = i2d_TS_RESP(resp.get(), nullptr);
    core::Bytes der(static_cast<std::size_t>(length));
    unsigned char *p = der.data();
    i2d_TS_RESP(resp.get(), &p);
    return der;
}

OcspResponder::OcspResponder(const std::filesystem::path &dir, const std::string &name,
                             const std::filesystem::path &index, const std::filesystem::path &caPem,
                             const std::filesystem::path &signerPem, const std::filesystem::path &signerKey) {
    const auto log = dir / (name + ".out");
    // Port 0 lets the system choose, so the real port has to be read from the output. With
    // -ignore_err a malformed request does not end the responder.
    process_.emplace(
        std::vector<std::string>{"openssl", "ocsp", "-index", index.string(), "-port", "0", "-CA", caPem.string(),
                                 "-rsigner", signerPem.string(), "-rkey", signerKey.string(), "-ignore_err"},
        log);
    // It prints "ACCEPT [::]:PORT PID=..." once it listens.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
        std::ifstream in(log);
        std::string word, address;
        // Cuts at the last colon, since an IPv6 address has colons of its own: "[::]:45123" gives
        // 45123.
        if (in >> word >> address && word == "ACCEPT") port_ = std::stoi(address.substr(address.rfind(':') + 1));
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0) {
        // The destructor does not run when the constructor throws, so the child is stopped here
        // first.
        stop();
        throw std::runtime_error("openssl ocsp did not start");
    }
}

void OcspResponder::stop() {
    if (process_) process_->stop();
}

}  // namespace tavrel::test
