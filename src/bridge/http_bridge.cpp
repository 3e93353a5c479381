#include "bridge/http_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bridge/sign_request.hpp"
#include "core/bytes.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"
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
// Connections served at once (each on its own thread); more wait for a free one.
constexpr std::size_t kMaxConnections = 1024;
// A request body must have arrived within this time.
constexpr auto kBodyDeadline = std::chrono::seconds(120);

constexpr const char *kQuestionOpen = "A question for this page is already waiting for the person's answer.";
constexpr const char *kTooManyWaiting = "Too many pages are waiting for the person's answer. Try again later.";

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

// A thread for each connection, `limit` at most at once; connections beyond that wait for one to
// end. Threads end with their connection, so an idle bridge holds none.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t limit) : limit_(limit) {}

    void enqueue(std::function<void()> connection) override {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) {
            waiting_.push_back(std::move(connection));
            return;
        }
        ++running_;
        std::thread([this, first = std::move(connection)]() mutable { serve(std::move(first)); }).detach();
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    void serve(std::function<void()> connection) {
        for (;;) {
            connection();
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                if (--running_ == 0) idle_.notify_all();
                return;
            }
            connection = std::move(waiting_.front());
            waiting_.pop_front();
        }
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> waiting_;
};

// A text from a page as the person is shown it: one line of printable characters (controls,
// line breaks and the marks that reverse the reading direction removed), at most `limit`
// characters, cut with an ellipsis.
std::string personText(std::string_view text, std::size_t limit = 80) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) length = text.size() - i;
        const auto piece = text.substr(i, length);
        i += length;
        if (length == 1 && (lead < 0x20 || lead == 0x7f)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        if (length == 1 && lead >= 0x80) continue;  // a stray continuation byte
        // U+200E/F, U+202A-202E, U+2066-2069: direction marks that can make "exe.pdf" read "fdp.exe".
        if (length == 3 && lead == 0xE2 && static_cast<unsigned char>(piece[1]) == 0x80 &&
            (static_cast<unsigned char>(piece[2]) == 0x8E || static_cast<unsigned char>(piece[2]) == 0x8F ||
             (static_cast<unsigned char>(piece[2]) >= 0xAA && static_cast<unsigned char>(piece[2]) <= 0xAE))) {
            continue;
        }
        if (length == 3 && lead == 0xE2 && static_cast<unsigned char>(piece[1]) == 0x81 &&
            static_cast<unsigned char>(piece[2]) >= 0xA6 && static_cast<unsigned char>(piece[2]) <= 0xA9) {
            continue;
        }
        if (shown == limit) {
            out += "\xE2\x80\xA6";  // …
            break;
        }
        out += piece;
        ++shown;
    }
    return trimmed(out);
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

// A text from a request as one bounded log line: control characters (a page's %0A among them)
// escaped, so no page can write a line of its own, and long texts cut.
std::string logSafe(std::string_view text) {
    constexpr std::size_t kMaxLine = 512;
    if (text.size() <= kMaxLine) return core::escapeControlCharacters(text);
    return core::escapeControlCharacters(text.substr(0, kMaxLine)) + "...";
}

// The bridge log: a line per request, appended and flushed at once, and nothing at all when the
// file cannot be opened. Lines from several worker threads never mix. Past 1 MiB the file is
// moved aside (".1", the one before to ".2"), so three files at most are kept. (Outside the
// anonymous namespace: HttpBridge::Impl holds one.)
class BridgeLog {
public:
    static constexpr long kMaxBytes = 1024 * 1024;

    explicit BridgeLog(fs::path file) : path_(std::move(file)) {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        open();
    }
    ~BridgeLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    BridgeLog(const BridgeLog &) = delete;
    BridgeLog &operator=(const BridgeLog &) = delete;

    void write(std::string_view message) noexcept {
        try {
            const auto line =
                platform::DiagnosticLog::formatLine(core::SystemClock::instance().now(), logSafe(message));
            std::lock_guard lock(mutex_);
            if (file_ == nullptr) return;
            if (size_ + static_cast<long>(line.size()) > kMaxBytes) rotate();
            if (file_ == nullptr) return;
            std::fwrite(line.data(), 1, line.size(), file_);
            std::fflush(file_);
            size_ += static_cast<long>(line.size());
        } catch (...) {
            // A log line is never worth a failed answer.
        }
    }

private:
    void open() {
        file_ = std::fopen(path_.string().c_str(), "ab");
        if (file_ == nullptr) return;
        platform::keepToOwner(path_);
        std::fseek(file_, 0, SEEK_END);
        size_ = std::ftell(file_);
    }
    void rotate() {
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        auto aside = [&](int n) { return fs::path(path_.string() + "." + std::to_string(n)); };
        fs::rename(aside(1), aside(2), ec);
        fs::rename(path_, aside(1), ec);
        open();
    }

    fs::path path_;
    std::FILE *file_ = nullptr;
    long size_ = 0;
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
    std::timed_mutex consentMutex;  // one question to the person at a time

    explicit Impl(HttpBridgeOptions o)
        : options(std::move(o)),
          log(options.logFile.empty() ? platform::supportFolder() / "http_bridge.log" : options.logFile) {}

    // Who is asking for the token, by the headers a browser cannot leave out: a program of this
    // user, a page that may do what it asks (the person's own list, or a grant given when asked),
    // a page to ask the person about, or nobody to serve.
    enum class Caller { localProgram, allowedOrigin, askableOrigin, refused };

    bool originAllowed(const std::string &origin, settings::BridgeRight right) {
        return settings::pageAllowed(container->settings().state(), origin, right);
    }

    Caller classify(const httplib::Request &req, settings::BridgeRight right) {
        if (!req.has_header("Origin")) {
            // Browsers leave Origin out of no-cors GETs (an <img>, a <script>) but always send
            // Sec-Fetch-Site; a program on this machine sends neither.
            const auto site = req.get_header_value("Sec-Fetch-Site");
            return site.empty() || site == "none" ? Caller::localProgram : Caller::refused;
        }
        const auto origin = req.get_header_value("Origin");
        if (origin == "null" || !settings::isWebOrigin(origin)) return Caller::refused;
        if (originAllowed(origin, right)) return Caller::allowedOrigin;
        return options.prompter ? Caller::askableOrigin : Caller::refused;
    }

    static std::string originText(const httplib::Request &req) {
        return req.has_header("Origin") ? personText(req.get_header_value("Origin"), 200) : std::string("(none)");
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

    void grant(const std::string &origin, settings::BridgeRight right) {
        if (!grantPage(*container, origin, right)) log.write("the grant could not be saved");
    }

    void activity(core::LogLevel level, const std::string &message) {
        try {
            container->logRepository().log(level, "bridge", message);
        } catch (...) {
            // The activity log is never worth a failed answer.
        }
    }

    // Whether the client of `req` still waits for its answer.
    std::function<bool()> clientWaiting(const httplib::Request &req) {
        const int local = boundPort.load();
        const int peer = req.remote_port;
        return [local, peer] { return platform::loopbackPeer(local, peer) != platform::LoopbackPeer::gone; };
    }

    // One open question per page: a second request from the same origin while the first waits is
    // turned away before its body is read. Released when the holder goes.
    class QuestionSlot {
    public:
        QuestionSlot(Impl &bridge, std::string origin) : bridge_(bridge), origin_(std::move(origin)) {
            std::lock_guard lock(bridge_.questionsMutex);
            held_ = bridge_.openQuestions.insert(origin_).second;
        }
        ~QuestionSlot() {
            if (!held_) return;
            std::lock_guard lock(bridge_.questionsMutex);
            bridge_.openQuestions.erase(origin_);
        }
        QuestionSlot(const QuestionSlot &) = delete;
        QuestionSlot &operator=(const QuestionSlot &) = delete;
        bool held() const { return held_; }

    private:
        Impl &bridge_;
        std::string origin_;
        bool held_ = false;
    };
    std::mutex questionsMutex;
    std::set<std::string> openQuestions;

    // Asks the person; none when the page is refused (or has gone).
    std::optional<ConsentAnswer> askPerson(ConsentRequest question) {
        if (!options.prompter) return std::nullopt;
        std::unique_lock lock(consentMutex, std::defer_lock);
        // One question at a time; a page that leaves while waiting for its turn is dropped.
        while (!lock.try_lock_for(std::chrono::milliseconds(200))) {
            if (question.stillWanted && !question.stillWanted()) return std::nullopt;
        }
        if (question.stillWanted && !question.stillWanted()) return std::nullopt;
        auto reply = options.prompter->ask(question);
        if (reply.decision == ConsentDecision::refuse) return std::nullopt;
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
        // Another account on this machine is not a local program of this person's.
        const auto peer = platform::loopbackPeer(boundPort.load(), req.remote_port);
        if (peer == platform::LoopbackPeer::otherUser) {
            log.write("refused " + req.method + " " + req.path + ": a program of another user");
            closeIfBodyUnread(req, res);
            fail(res, 403, "Only the programs of the person signed in here may use Tavrel.");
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
        log.write("handler error: " + what + " (" + req.method + " " + req.path + ")");
        closeIfBodyUnread(req, res);
        fail(res, 500, "Internal error: " + what);
    }

    void preflight(const httplib::Request &req, httplib::Response &res) {
        closeIfBodyUnread(req, res);
        res.status = 204;
        // Chromium's Private Network Access preflight: a public page may call this machine only
        // when the agent agrees, and it agrees for the pages the person allowed. (Chromium 156
        // asks the person instead and sends no such header; see the browser test.)
        const bool allowed =
            req.has_header("Origin") && originAllowed(req.get_header_value("Origin"), settings::BridgeRight::terminals);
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
            const auto caller = classify(req, settings::BridgeRight::terminals);
            if (caller == Caller::askableOrigin) {
                const auto origin = req.get_header_value("Origin");
                const QuestionSlot slot(*this, origin);
                if (!slot.held()) {
                    fail(res, 429, kQuestionOpen);
                    return httplib::Server::HandlerResponse::Handled;
                }
                const auto reply = askPerson({origin, "/terminals", std::nullopt, false, clientWaiting(req)});
                if (!reply) {
                    refuseOrigin(req, res);
                    return httplib::Server::HandlerResponse::Handled;
                }
                if (reply->decision == ConsentDecision::alwaysAllow) grant(origin, settings::BridgeRight::terminals);
            } else if (caller == Caller::refused) {
                refuseOrigin(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            serveOrigin(req, res);
            terminals(res);
        } else if (req.method == "POST" && path == "/sign") {
            res.set_header("Vary", "Origin");
            if (classify(req, settings::BridgeRight::sign) == Caller::refused) {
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
        bool late = false;
        const auto deadline = std::chrono::steady_clock::now() + kBodyDeadline;
        const bool complete = reader([&](const char *data, std::size_t length) {
            if (std::chrono::steady_clock::now() > deadline) {
                late = true;
                return false;
            }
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
            fail(res, late ? 408 : 400,
                 late ? "The request body did not arrive in time." : "The request body could not be read.");
            return std::nullopt;
        }
        return body;
    }

    // Bodies being read for pages the person has not yet been asked about: each may be 64 MiB.
    static constexpr int kMaxUnapprovedBodies = 2;
    std::atomic<int> unapprovedBodies{0};

    void sign(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        const auto p = providers();
        if (!p.ready()) {
            replaceHeader(res, "Connection", "close");
            fail(res, 503, kNotConfigured);
            return;
        }
        const auto caller = classify(req, settings::BridgeRight::sign);
        const std::string origin = req.has_header("Origin") ? req.get_header_value("Origin") : std::string();
        // A page to ask about: one request at a time per page, and few such bodies at once, all
        // settled before its body is read.
        std::optional<QuestionSlot> slot;
        struct Count {
            std::atomic<int> *count = nullptr;
            void release() {
                if (count) --*count;
                count = nullptr;
            }
            ~Count() { release(); }
        } unapproved;
        if (caller == Caller::askableOrigin) {
            slot.emplace(*this, origin);
            if (!slot->held()) {
                replaceHeader(res, "Connection", "close");
                fail(res, 429, kQuestionOpen);
                return;
            }
            if (++unapprovedBodies > kMaxUnapprovedBodies) {
                --unapprovedBodies;
                replaceHeader(res, "Connection", "close");
                fail(res, 429, kTooManyWaiting);
                return;
            }
            unapproved.count = &unapprovedBodies;
        }
        auto body = readBody(req, res, reader);
        if (!body) return;
        auto reading = readSignRequest(*body);
        core::secureWipe(body->data(), body->size());  // it held the PIN
        body.reset();
        if (auto *error = std::get_if<SignRequestError>(&reading)) {
            fail(res, error->status, error->message);
            return;
        }
        auto &request = std::get<SignRequest>(reading);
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
            fail(res, 200, core::render("pinNearlyLockedWeb", core::Language::en));
            return;
        }
        const bool pinPad = token.protectedAuthenticationPath;
        // Where the PIN comes from. A page the person has to be asked about never gives it: it is
        // typed in the question. Nor does any page once the token has counted a wrong try.
        const bool typeHere =
            !pinPad && (request.pin.empty() || caller == Caller::askableOrigin || token.userPinCountLow);
        if (typeHere) request.pin.clear();
        if (typeHere && !options.prompter) {
            fail(res, 400, core::render(token.userPinCountLow ? "pinCountLowWeb" : "pinRequired", core::Language::en));
            return;
        }
        const auto fileName = personText(request.fileName);
        if (caller == Caller::askableOrigin || typeHere) {
            auto reply = askPerson({origin, "/sign", fileName, typeHere, clientWaiting(req)});
            if (!reply) {
                if (caller == Caller::askableOrigin) {
                    activity(core::LogLevel::info, "Signing refused for the page that says it is from " + origin);
                    refuseOrigin(req, res);
                } else {
                    fail(res, 200, "The person declined to enter the PIN.");
                }
                return;
            }
            if (typeHere) request.pin = std::move(reply->pin);
            if (typeHere && request.pin.empty()) {
                fail(res, 400, "PIN is required");
                return;
            }
            if (caller == Caller::askableOrigin && reply->decision == ConsentDecision::alwaysAllow) {
                grant(origin, settings::BridgeRight::sign);
            }
        }
        unapproved.release();  // the person has answered: no longer waiting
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
        // The document and its signed copy live here and go with the answer, whatever output
        // folder the person chose for their own signings.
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
        signing.outputFolder = workspace.path().string();
        signing.pinRisk = pinPad || typeHere ? core::PinRisk::notFinalTry : core::PinRisk::notCountLow;
        const auto result = p.signer->sign(signing, request.pin);
        const std::string who =
            origin.empty() ? std::string("a program on this computer") : "the page that says it is from " + origin;
        if (result.isFailure()) {
            const auto &e = result.exception();
            activity(core::LogLevel::warning, "Signing \"" + fileName + "\" for " + who + " failed: " + e.message());
            fail(res, 200, e.kind() == core::AppException::Kind::pin ? "Login failed: " + e.message() : e.message());
            return;
        }
        activity(core::LogLevel::info,
                 "Signed \"" + fileName + "\" for " + who + " with " + signing.certificate.subjectCN());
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
    // A connection gets a thread of its own (up to a limit) rather than one of a few shared
    // workers, so idle or slow clients cannot keep /status from being answered; and a client that
    // sends nothing for a few seconds is let go.
    server->new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
    server->set_keep_alive_timeout(3);
    server->set_read_timeout(5, 0);
    server->set_write_timeout(30, 0);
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

bool grantPage(app::AppContainer &container, const std::string &origin, settings::BridgeRight right) {
    auto &notifier = container.settings();
    const auto current = notifier.state();
    const auto grants = settings::withGrant(current.bridgeGrants, {right, origin});
    if (grants == current.bridgeGrants) return true;
    try {
        notifier.update(current.copyWith({.bridgeGrants = grants}));
        container.logRepository().log(
            core::LogLevel::info, "bridge",
            std::string(right == settings::BridgeRight::sign ? "Signing without asking" : "Listing the tokens") +
                " allowed for the page that says it is from " + origin);
    } catch (const std::exception &) {
        return false;
    }
    return true;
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
