#include "bridge/http_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bridge/sign_request.hpp"
#include "core/bytes.hpp"
#include "core/uuid.hpp"
#include "crypto/encoding.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/listener_socket.hpp"
#include "platform/support_folder.hpp"
#include "settings/settings_fields.hpp"

namespace tavrel::bridge {
namespace fs = std::filesystem;

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr const char *kNotConfigured = "PKCS#11 library not configured. Open Tavrel Settings.";
constexpr const char *kNearlyLocked = "The token's PIN is nearly locked. Sign from Tavrel's window.";

void setCorsHeaders(httplib::Response &res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
    res.set_header("Access-Control-Max-Age", "86400");
}

// Replaces a header httplib keeps as a multimap.
void replaceHeader(httplib::Response &res, const char *name, const std::string &value) {
    res.headers.erase(name);
    res.set_header(name, value);
}

void answer(httplib::Response &res, int status, bool success, const std::string &message,
            std::optional<OrderedJson> data = std::nullopt) {
    OrderedJson body = {{"success", success}, {"message", message}};
    if (data) body["data"] = std::move(*data);
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void fail(httplib::Response &res, int status, const std::string &message) {
    answer(res, status, false, message);
}

// An answer given before the request's body was read: the connection cannot be reused, as the
// unread bytes would be taken for the next request.
bool hasBody(const httplib::Request &req) {
    if (req.has_header("Transfer-Encoding")) return true;
    const auto length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

void closeIfBodyUnread(const httplib::Request &req, httplib::Response &res) {
    if (hasBody(req)) replaceHeader(res, "Connection", "close");
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A private folder for one signing, removed with everything in it when the signing is over.
class Workspace {
public:
    explicit Workspace(const fs::path &root) : path_(root / ("tavrel-bridge-" + core::uuidV4())) {
        fs::create_directory(path_);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;
    const fs::path &path() const { return path_; }

    // Writes the document readable by its owner only.
    fs::path write(const std::string &name, const core::Bytes &content) const {
        const auto file = path_ / name;
        { std::ofstream create(file, std::ios::binary); }
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
        out.close();
        if (out.fail()) throw std::runtime_error("the document could not be written to the temporary folder");
        return file;
    }

private:
    fs::path path_;
};

std::optional<core::Bytes> readWhole(const fs::path &file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in) return std::nullopt;
    core::Bytes bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    return bytes;
}

// The name a web page knows a token by: its certificate holder's name, else its label, else
// the device's maker and model.
std::string terminalName(const core::TokenInfo &token, core::CertificateProvider *certificates) {
    const bool present =
        token.state == core::TokenSlotState::tokenPresent || token.state == core::TokenSlotState::tokenReady;
    if (present && certificates != nullptr) {
        try {
            auto listed = certificates->getCertificates(token.id);
            if (listed.isSuccess()) {
                for (const auto &c : listed.value()) {
                    auto cn = trimmed(c.subjectCN());
                    if (!cn.empty()) return cn;
                }
            }
        } catch (...) {
            // The label names the token instead.
        }
    }
    auto label = trimmed(token.label);
    if (!label.empty()) return label;
    return token.manufacturer + " " + token.model;
}

}  // namespace

// The bridge log, opened once: a line per request, appended and flushed at once, and nothing at all
// when the file cannot be opened. Lines from several worker threads never mix. (Outside the
// anonymous namespace: HttpBridge::Impl holds one.)
class BridgeLog {
public:
    explicit BridgeLog(fs::path file) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        file_ = std::fopen(file.string().c_str(), "ab");
    }
    ~BridgeLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    BridgeLog(const BridgeLog &) = delete;
    BridgeLog &operator=(const BridgeLog &) = delete;

    void write(std::string_view message) noexcept {
        if (file_ == nullptr) return;
        try {
            const auto line = platform::DiagnosticLog::formatLine(core::SystemClock::instance().now(), message);
            std::lock_guard lock(mutex_);
            std::fwrite(line.data(), 1, line.size(), file_);
            std::fflush(file_);
        } catch (...) {
            // A log line is never worth a failed answer.
        }
    }

private:
    std::FILE *file_ = nullptr;
    std::mutex mutex_;
};

struct HttpBridge::Impl {
    HttpBridgeOptions options;
    BridgeLog log;
    std::mutex lifecycle;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<int> boundPort{0};
    std::atomic<bool> stopping{false};
    app::AppContainer *container = nullptr;
    std::mutex consentMutex;  // one question to the person at a time

    explicit Impl(HttpBridgeOptions o)
        : options(std::move(o)),
          log(options.logFile.empty() ? platform::supportFolder() / "http_bridge.log" : options.logFile) {}

    // Who is asking for the token, by the headers a browser cannot leave out.
    enum class Caller { localProgram, allowedOrigin, askableOrigin, refused };

    bool originAllowed(const std::string &origin) {
        const auto list = settings::splitOriginList(container->settings().state().bridgeAllowedOrigins);
        return std::find(list.begin(), list.end(), origin) != list.end();
    }

    Caller classify(const httplib::Request &req) {
        if (!req.has_header("Origin")) {
            // Browsers leave Origin out of no-cors GETs (an <img>, a <script>) but always send
            // Sec-Fetch-Site; a program on this machine sends neither.
            const auto site = req.get_header_value("Sec-Fetch-Site");
            return site.empty() || site == "none" ? Caller::localProgram : Caller::refused;
        }
        const auto origin = req.get_header_value("Origin");
        if (origin == "null" || !settings::isWebOrigin(origin)) return Caller::refused;
        if (originAllowed(origin)) return Caller::allowedOrigin;
        return options.prompter ? Caller::askableOrigin : Caller::refused;
    }

    static std::string originText(const httplib::Request &req) {
        return req.has_header("Origin") ? req.get_header_value("Origin") : std::string("(none)");
    }

    void refuseOrigin(const httplib::Request &req, httplib::Response &res) {
        log.write("refused " + req.method + " " + req.path + ": origin not allowed");
        closeIfBodyUnread(req, res);
        fail(res, 403, "Origin not allowed: " + originText(req));
    }

    // The answer to a served page may be read by that page only.
    static void serveOrigin(const httplib::Request &req, httplib::Response &res) {
        if (req.has_header("Origin")) replaceHeader(res, "Access-Control-Allow-Origin", req.get_header_value("Origin"));
    }

    void rememberOrigin(const std::string &origin) {
        auto &notifier = container->settings();
        auto current = notifier.state();
        auto list = settings::splitOriginList(current.bridgeAllowedOrigins);
        if (std::find(list.begin(), list.end(), origin) != list.end()) return;
        std::string next = current.bridgeAllowedOrigins;
        next += (next.empty() ? "" : ",") + origin;
        try {
            notifier.update(current.copyWith({.bridgeAllowedOrigins = next}));
        } catch (const std::exception &e) {
            log.write("the allowed origin could not be saved: " + std::string(e.what()));
        }
    }

    // Asks the person about a page; gives the answer, or none when the page is refused.
    std::optional<ConsentAnswer> askPerson(const ConsentRequest &request, bool originKnown) {
        std::lock_guard lock(consentMutex);
        // Another request may have been allowed for good while this one waited.
        ConsentRequest question = request;
        if (!originKnown && originAllowed(request.origin)) originKnown = true;
        if (originKnown && !request.needsPin) return ConsentAnswer{ConsentDecision::allowOnce, {}};
        auto reply = options.prompter->ask(question);
        if (reply.decision == ConsentDecision::refuse) return std::nullopt;
        if (reply.decision == ConsentDecision::alwaysAllow) rememberOrigin(request.origin);
        return reply;
    }

    struct Providers {
        std::shared_ptr<core::TokenProvider> tokens;
        std::shared_ptr<core::CertificateProvider> certificates;
        std::shared_ptr<core::SigningProvider> signer;
        bool ready() const { return tokens && certificates && signer; }
    };

    // A provider whose reading throws counts as absent.
    Providers providers() {
        Providers p;
        try {
            p.tokens = container->tokenProvider();
        } catch (...) {
        }
        try {
            p.certificates = container->certificateProvider();
        } catch (...) {
        }
        try {
            p.signer = container->signingProvider();
        } catch (...) {
        }
        return p;
    }

    bool hostAllowed(const httplib::Request &req) const {
        const auto host = lowerCase(req.get_header_value("Host"));
        const auto port = std::to_string(boundPort.load());
        return host == "127.0.0.1:" + port || host == "localhost:" + port;
    }

    httplib::Server::HandlerResponse preRouting(const httplib::Request &req, httplib::Response &res) {
        setCorsHeaders(res);
        if (!hostAllowed(req)) {
            // A page of another name resolving to this machine (DNS rebinding) reaches nothing.
            log.write("refused " + req.method + " " + req.path + ": host not allowed");
            closeIfBodyUnread(req, res);
            fail(res, 403, "Host not allowed: " + req.get_header_value("Host"));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "OPTIONS") {
            preflight(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        log.write(req.method + " " + req.path);
        try {
            return route(req, res);
        } catch (const std::exception &e) {
            internalError(req, res, e.what());
        } catch (...) {
            internalError(req, res, "unknown error");
        }
        return httplib::Server::HandlerResponse::Handled;
    }

    void internalError(const httplib::Request &req, httplib::Response &res, const std::string &what) {
        log.write("handler error: " + what + "\n" + req.method + " " + req.path);
        closeIfBodyUnread(req, res);
        fail(res, 500, "Internal error: " + what);
    }

    void preflight(const httplib::Request &req, httplib::Response &res) {
        closeIfBodyUnread(req, res);
        res.status = 204;
        // Chromium's Private Network Access preflight: a public page may call this machine only
        // when the agent agrees, and it agrees for the pages the person allowed. (Chromium 156
        // asks the person instead and sends no such header; see the browser test.)
        const bool allowed = req.has_header("Origin") && originAllowed(req.get_header_value("Origin"));
        if (allowed && req.get_header_value("Access-Control-Request-Private-Network") == "true") {
            res.set_header("Access-Control-Allow-Private-Network", "true");
        }
    }

    httplib::Server::HandlerResponse route(const httplib::Request &req, httplib::Response &res) {
        const auto encoding = lowerCase(req.get_header_value("Content-Encoding"));
        if (!encoding.empty() && encoding != "identity") {
            // A compressed body would be expanded before it is counted.
            closeIfBodyUnread(req, res);
            fail(res, 415, "Compressed request bodies are not accepted.");
            return httplib::Server::HandlerResponse::Handled;
        }
        const auto &path = req.path;
        if (req.method == "GET" && (path == "/status" || path == "/" || path == "/ping")) {
            closeIfBodyUnread(req, res);
            status(res);
        } else if (req.method == "GET" && path == "/terminals") {
            closeIfBodyUnread(req, res);
            res.set_header("Vary", "Origin");
            const auto caller = classify(req);
            if (caller == Caller::refused) {
                refuseOrigin(req, res);
            } else if (caller == Caller::askableOrigin &&
                       !askPerson({req.get_header_value("Origin"), "/terminals", std::nullopt, false}, false)) {
                refuseOrigin(req, res);
            } else {
                serveOrigin(req, res);
                terminals(res);
            }
        } else if (req.method == "POST" && path == "/sign") {
            res.set_header("Vary", "Origin");
            if (classify(req) == Caller::refused) {
                refuseOrigin(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;  // the body is read as it arrives
        } else {
            closeIfBodyUnread(req, res);
            fail(res, 404, "Not found: " + path);
        }
        return httplib::Server::HandlerResponse::Handled;
    }

    void status(httplib::Response &res) {
        answer(res, 200, true, "ok",
               OrderedJson{{"host", "tavrel"}, {"version", "1"}, {"pkcs11Configured", providers().ready()}});
    }

    void terminals(httplib::Response &res) {
        const auto p = providers();
        if (!p.tokens) {
            fail(res, 503, kNotConfigured);
            return;
        }
        const auto listed = p.tokens->getAvailableTokens();
        if (listed.isFailure()) {
            fail(res, 200, listed.exception().message());
            return;
        }
        OrderedJson data = OrderedJson::array();
        for (const auto &t : listed.value()) {
            data.push_back(OrderedJson{
                {"index", t.slotIndex},
                {"name", terminalName(t, p.certificates.get())},
                {"cardPresent",
                 t.state == core::TokenSlotState::tokenPresent || t.state == core::TokenSlotState::tokenReady},
                {"terminalInfo", t.manufacturer + " " + t.model + " (S/N " + t.serialNumber + ")"},
            });
        }
        answer(res, 200, true, "ok", std::move(data));
    }

    void signRoute(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        try {
            sign(req, res, reader);
        } catch (const std::exception &e) {
            internalError(req, res, e.what());
        } catch (...) {
            internalError(req, res, "unknown error");
        }
    }

    // Reads the body up to the limit, counting what arrives (chunked bodies carry no length).
    // None when it is larger, with the answer given.
    std::optional<std::string> readBody(const httplib::Request &req, httplib::Response &res,
                                        const httplib::ContentReader &reader) {
        const auto tooLarge = [&] {
            replaceHeader(res, "Connection", "close");
            fail(res, 413, "The request body is larger than 64 MiB.");
            return std::nullopt;
        };
        std::size_t declared = 0;
        if (req.has_header("Content-Length")) {
            const auto text = req.get_header_value("Content-Length");
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), declared);
            if (error != std::errc{} || end != text.data() + text.size()) return tooLarge();
            if (declared > kMaxSignBodyBytes) return tooLarge();
        }
        std::string body;
        body.reserve(declared);
        bool exceeded = false;
        const bool complete = reader([&](const char *data, std::size_t length) {
            if (length > kMaxSignBodyBytes - body.size()) {
                exceeded = true;
                return false;
            }
            if (body.size() + length > body.capacity()) {
                // Grown by hand, so the buffer left behind (it may hold the PIN) is wiped, not just freed.
                std::string larger;
                larger.reserve(std::max(body.capacity() * 2, body.size() + length));
                larger.append(body);
                core::secureWipe(body.data(), body.size());
                body.swap(larger);
            }
            body.append(data, length);
            // The library reads into a buffer of its own and hands it over; what it held (the PIN
            // among it) is wiped here, as the library never writes it again before its next read.
            core::secureWipe(const_cast<char *>(data), length);
            return true;
        });
        if (exceeded) {
            core::secureWipe(body.data(), body.size());
            return tooLarge();
        }
        if (!complete) {
            core::secureWipe(body.data(), body.size());
            replaceHeader(res, "Connection", "close");
            fail(res, 400, "The request body could not be read.");
            return std::nullopt;
        }
        return body;
    }

    void sign(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        const auto p = providers();
        if (!p.ready()) {
            replaceHeader(res, "Connection", "close");
            fail(res, 503, kNotConfigured);
            return;
        }
        auto body = readBody(req, res, reader);
        if (!body) return;
        auto reading = readSignRequest(*body);
        core::secureWipe(body->data(), body->size());  // it held the PIN
        if (auto *error = std::get_if<SignRequestError>(&reading)) {
            fail(res, error->status, error->message);
            return;
        }
        auto &request = std::get<SignRequest>(reading);
        const auto caller = classify(req);
        if (request.pin.empty() && !options.prompter) {
            // Without anybody to ask, only a PIN pad can do without the page's PIN; the listing
            // only reads the token's flags.
            const auto listed = p.tokens->getAvailableTokens();
            const bool pinPad = listed.isSuccess() && !listed.value().empty() &&
                                chooseToken(listed.value(), request.terminalIndex).protectedAuthenticationPath;
            if (!pinPad) {
                fail(res, 400, "PIN is required");
                return;
            }
        }
        const auto listed = p.tokens->getAvailableTokens();
        if (listed.isFailure()) {
            fail(res, 200, listed.exception().message());
            return;
        }
        if (listed.value().empty()) {
            fail(res, 200, "No USB tokens detected");
            return;
        }
        const auto token = chooseToken(listed.value(), request.terminalIndex);
        if (token.userPinFinalTry || token.userPinLocked) {
            // A page must not be able to lock a card by guessing.
            fail(res, 200, kNearlyLocked);
            return;
        }
        const bool needsPin = request.pin.empty() && !token.protectedAuthenticationPath;
        if (caller == Caller::askableOrigin || needsPin) {
            auto reply = options.prompter
                             ? askPerson({req.get_header_value("Origin"), "/sign", request.fileName, needsPin},
                                         caller != Caller::askableOrigin)
                             : std::nullopt;
            if (!reply) {
                if (caller == Caller::askableOrigin) {
                    refuseOrigin(req, res);
                } else {
                    fail(res, 200, "The person declined to enter the PIN.");
                }
                return;
            }
            if (needsPin) request.pin = std::move(reply->pin);
            if (needsPin && request.pin.empty()) {
                fail(res, 400, "PIN is required");
                return;
            }
        }
        serveOrigin(req, res);

        const auto certificates = p.certificates->getCertificates(token.id);
        if (certificates.isFailure()) {
            fail(res, 200, "Failed to read certificates: " + certificates.exception().message());
            return;
        }
        if (certificates.value().empty()) {
            fail(res, 200, "No certificates found on token");
            return;
        }
        auto document = crypto::base64Decode(request.fileBase64);
        if (!document) throw std::runtime_error("fileBase64 is not valid Base64");
        request.fileBase64.clear();
        request.fileBase64.shrink_to_fit();

        const fs::path root = options.temporaryFolder.empty() ? fs::temp_directory_path() : options.temporaryFolder;
        Workspace workspace(root);
        const auto input = workspace.write(core::uuidV4() + inputExtension(request.fileName, request.type), *document);
        document->clear();
        document->shrink_to_fit();

        core::SigningRequest signing;
        signing.id = core::uuidV4();
        signing.filePath = input.string();
        signing.fileName = request.fileName;
        signing.certificate = certificates.value().front();
        signing.signatureType = request.type;
        signing.signatureLevel = request.level;
        signing.hashAlgorithm = core::HashAlgorithm::sha256;
        const auto result = p.signer->sign(signing, request.pin);
        if (result.isFailure()) {
            const auto &e = result.exception();
            fail(res, 200, e.kind() == core::AppException::Kind::pin ? "Login failed: " + e.message() : e.message());
            return;
        }
        const fs::path output(result.value().outputPath);
        const auto signedBytes = readWhole(output);
        if (!signedBytes) throw std::runtime_error("the signed file could not be read");
        // The signed file's Base64 needs no escaping: it goes into the answer as it is, instead of
        // through the JSON writer character by character.
        const std::string marker = "\x01";
        OrderedJson data = {{"id", request.id},
                            {"digitKey", request.digitKey},
                            {"signedHash", marker},
                            {"signedFileName", output.filename().string()},
                            {"success", true}};
        auto text = OrderedJson{{"success", true}, {"message", "ok"}, {"data", std::move(data)}}.dump(
            -1, ' ', false, OrderedJson::error_handler_t::replace);
        // Inside a JSON string a quote is always escaped, so only the key itself reads this way.
        const std::string placeholder = "\"signedHash\":\"\\u0001\"";
        const auto at = text.find(placeholder);
        text.replace(at + placeholder.size() - 7, 6, crypto::base64Encode(*signedBytes));
        res.status = 200;
        res.set_content(std::move(text), "application/json; charset=utf-8");
    }

    static core::TokenInfo chooseToken(const std::vector<core::TokenInfo> &tokens, long long index) {
        for (const auto &t : tokens) {
            if (t.slotIndex == index) return t;
        }
        return tokens.front();
    }
};

HttpBridge::HttpBridge(HttpBridgeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpBridge::~HttpBridge() {
    stop();
}

bool HttpBridge::start(app::AppContainer &container) {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->server) return true;
    impl_->container = &container;
    auto server = std::make_unique<httplib::Server>();
    // httplib writes the head and the body of an answer separately: without this each answer
    // waits for the client's delayed acknowledgement (tens of milliseconds).
    server->set_tcp_nodelay(true);
    // httplib's own options would let another process bind the port beside us.
    auto listening = std::make_shared<std::uintptr_t>(0);
    server->set_socket_options([listening](socket_t socket) {
        *listening = static_cast<std::uintptr_t>(socket);
        platform::makeListenerExclusive(*listening);
    });
    Impl *self = impl_.get();
    server->set_pre_routing_handler(
        [self](const httplib::Request &req, httplib::Response &res) { return self->preRouting(req, res); });
    server->Post("/sign", [self](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &reader) { self->signRoute(req, res, reader); });
    server->set_exception_handler([self](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        setCorsHeaders(res);
        self->internalError(req, res, what);
    });

    const int requested = impl_->options.port;
    errno = 0;
    int bound = 0;
    if (requested == 0) {
        bound = server->bind_to_any_port("127.0.0.1");
    } else if (server->bind_to_port("127.0.0.1", requested)) {
        bound = requested;
    }
    if (bound <= 0) {
        const int error = errno;
        impl_->log.write("bind failed on " + std::to_string(requested) + ": " +
                         (error != 0 ? std::string(std::strerror(error)) : std::string("the port cannot be used")));
        return false;
    }
    // httplib listens with a backlog of 5; a page's burst of requests needs the system's.
    platform::useFullBacklog(*listening);
    impl_->boundPort = bound;
    impl_->stopping = false;
    impl_->log.write("HTTP bridge listening on 127.0.0.1:" + std::to_string(bound));
    impl_->server = std::move(server);
    impl_->listener = std::thread([self] {
        if (!self->server->listen_after_bind() && !self->stopping) {
            self->log.write("listen error: the listening socket failed");
        }
    });
    return true;
}

void HttpBridge::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (!impl_->server) return;
    impl_->stopping = true;
    impl_->server->stop();
    if (impl_->listener.joinable()) impl_->listener.join();
    impl_->server.reset();
    impl_->boundPort = 0;
}

int HttpBridge::port() const {
    return impl_->boundPort.load();
}

int bridgePortFromEnvironment() {
    const char *text = std::getenv("TAVREL_BRIDGE_PORT");
    if (text == nullptr) return kDefaultBridgePort;
    const std::string_view value(text);
    int port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || port < 1 || port > 65535) {
        return kDefaultBridgePort;
    }
    return port;
}

}  // namespace tavrel::bridge
