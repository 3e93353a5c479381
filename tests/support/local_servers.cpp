#include "support/local_servers.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include <stdexcept>

#include "support/test_support.hpp"

namespace tavrel::test {

const std::filesystem::path &serverPki() {
    static const TempDir dir;
    static const std::filesystem::path pki = [] {
        const auto folder = dir.path() / "pki";
        const auto r = runProcess({std::string(TAVREL_TEST_SUPPORT_DIR) + "/make-server-pki.sh", folder.string()});
        if (r.exitCode != 0) throw std::runtime_error("make-server-pki.sh failed: " + r.err);
        return folder;
    }();
    return pki;
}

std::optional<std::string> ReceivedRequest::header(const std::string &name) const {
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

LocalHttpServer::LocalHttpServer(Handler handler, const std::filesystem::path &cert, const std::filesystem::path &key) {
    if (!cert.empty()) {
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        tls_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto route = [this, handler](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard lock(mutex_);
            ReceivedRequest r{req.method, req.path, {}, req.body};
            for (const auto &[k, v] : req.headers) r.headers.emplace(k, v);
            requests_.push_back(std::move(r));
        }
        handler(req, res);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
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

LocalTsa::LocalTsa()
    : server_([this](const httplib::Request &req, httplib::Response &res) {
          std::optional<Reply> reply;
          {
              std::lock_guard lock(mutex_);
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
          const auto der = grant(req.body);
          res.status = 200;
          res.set_content(std::string(der.begin(), der.end()), "application/timestamp-reply");
      }) {}

void LocalTsa::script(std::deque<Reply> replies) {
    std::lock_guard lock(mutex_);
    script_ = std::move(replies);
}

namespace {

template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};

std::int64_t nextSerial() {
    static std::atomic<std::int64_t> serial{1};
    return serial++;
}

ASN1_INTEGER *serialCallback(TS_RESP_CTX *, void *) {
    ASN1_INTEGER *serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set_int64(serial, nextSerial());
    return serial;
}

}  // namespace

core::Bytes LocalTsa::grant(const std::string &requestDer) {
    const auto &pki = serverPki();
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> certBio(BIO_new_file((pki / "tsa.pem").c_str(), "r"));
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> keyBio(BIO_new_file((pki / "tsa.key").c_str(), "r"));
    std::unique_ptr<X509, Deleter<X509, X509_free>> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<TS_RESP_CTX, Deleter<TS_RESP_CTX, TS_RESP_CTX_free>> ctx(TS_RESP_CTX_new());
    std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>> policy(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
    if (!cert || !key || !ctx || !policy) throw std::runtime_error("test TSA setup failed");
    TS_RESP_CTX_set_signer_cert(ctx.get(), cert.get());
    TS_RESP_CTX_set_signer_key(ctx.get(), key.get());
    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get());
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha256());
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha384());
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha512());
    TS_RESP_CTX_set_serial_cb(ctx.get(), serialCallback, nullptr);
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> in(
        BIO_new_mem_buf(requestDer.data(), static_cast<int>(requestDer.size())));
    std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>> resp(TS_RESP_create_response(ctx.get(), in.get()));
    if (!resp) throw std::runtime_error("test TSA could not answer");
    const int length = i2d_TS_RESP(resp.get(), nullptr);
    core::Bytes der(static_cast<std::size_t>(length));
    unsigned char *p = der.data();
    i2d_TS_RESP(resp.get(), &p);
    return der;
}

}  // namespace tavrel::test
