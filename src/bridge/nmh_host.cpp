/*
 * Runs one browser conversation: run() loads the settings, builds the providers and hands over to
 * _serve(), which reads a frame, parses it, puts it through the rate limit to _handle() and writes
 * back one reply. Errors differ in reach: bad JSON or an exception in _handle() costs only a
 * failing reply, while an NmhFatal climbs to run(), which sends a last reply and ends. The driver
 * path is read once at the start, but a page's permission is read from settings.json again at each
 * check.
 */
#include "bridge/nmh_host.hpp"

#include <algorithm>
#include <stdexcept>

#include "bridge/nmh_framing.hpp"
#include "bridge/nmh_terminals.hpp"
#include "bridge/sign_request.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/executable_path.hpp"
#include "platform/os/environment.hpp"
#include "settings/settings_fields.hpp"
#include "settings/settings_notifier.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

namespace tavrel::bridge {

using nlohmann::ordered_json;

namespace {

// kOpenTavrel answers when nobody could be asked, kPageRefused when the person was asked and said
// no.
constexpr const char *kOpenTavrel = "Open Tavrel to let this page see your signature tokens.";
constexpr const char *kPageRefused = "The person did not allow this page to see the signature tokens.";
constexpr const char *kNotAPage = "The request does not name the web page it comes from.";
constexpr const char *kTooMany = "Too many requests from the browser. Wait a moment and try again.";

constexpr const char *kHostNotConfigured =
    "PKCS#11 library not configured in Tavrel. Open Tavrel and set the driver path in Settings.";

// An error outside a request's handling: it ends the conversation with the fatal reply.
class NmhFatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The base of the replies; callers add "data", "exceptionMessage", "requestId" or "type"
// afterwards, and ordered_json keeps the keys in the order they were added.
ordered_json reply(bool success, std::string message) {
    ordered_json out;
    out["success"] = success;
    out["message"] = std::move(message);
    return out;
}

// The request's own texts reach the logs only as one bounded line of printable characters, so a
// page cannot forge or flood log lines.
std::string forLog(const std::optional<std::string> &text) {
    if (!text) return "null";
    std::string out;
    // The cast matters: where char is signed, bytes from 0x80 up would compare as negative and
    // UTF-8 letters would turn into '?'.
    for (const char c : text->substr(0, 200)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    return out;
}

// A request's "type" or "requestId": absent, or a string; anything else ends the host.
std::optional<std::string> textMember(const ordered_json &request, const char *key) {
    const auto found = request.find(key);
    if (found == request.end()) return std::nullopt;
    // A member that is present but null also lands here: {"requestId": null} ends the
    // conversation, while leaving the key out is fine.
    if (!found->is_string()) {
        throw NmhFatal(std::string("The request's \"") + key + "\" must be a text, not " + found->type_name() + ".");
    }
    return found->get<std::string>();
}

// A request's "type" or "requestId" is copied into the reply only when it is a short text: a
// reply never carries a page's payload back (the browser takes at most 1 MB from a host).
constexpr std::size_t kMaxEchoed = 128;
// False for an absent text too, so a caller may dereference the optional once this returned true.
bool echoable(const std::optional<std::string> &text) {
    return text && text->size() <= kMaxEchoed;
}

// Invalid UTF-8 is replaced instead of throwing, since exception texts, or a type cut by forLog in
// the middle of a character, may hold such bytes.
std::string dump(const ordered_json &value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// One object plays both roles, and the dispose closure shares its ownership, so it lives until the
// whole NmhProviders is dropped.
NmhProviders pkcs11NmhProviders(const std::string &modulePath) {
    auto provider = std::make_shared<pkcs11::Pkcs11TokenProvider>(modulePath);
    return {provider, provider, [provider] { provider->dispose(); }};
}

// Keeps only a reference to stdio, which must outlive the host; the options are owned.
NmhHost::NmhHost(platform::NmhStdio &stdio, Options options) : stdio_(stdio), options_(std::move(options)) {}

void NmhHost::_log(std::string_view line) const {
    platform::DiagnosticLog(options_.supportFolder / "nmh.log").write(line);
}

void NmhHost::_bootLog(std::string_view line) const {
    platform::DiagnosticLog(options_.supportFolder / "boot.log").write(line);
}

void NmhHost::_send(const ordered_json &value) {
    // A browser that has gone away is noticed by the next read.
    (void)stdio_.writeAll(encodeNmhFrame(dump(value)));
}

void NmhHost::run() noexcept {
    std::error_code ignored;
    // Comes before the first log line because both logs live in this folder; an error is ignored
    // and the conversation goes on.
    std::filesystem::create_directories(options_.supportFolder, ignored);
    _log("NMH start pid=" + std::to_string(platform::os::processId()) + " exe=" + platform::executablePath().string());
    _bootLog("NmhHost.run after _initLog");
    // Names the step in progress for the handler below, which puts it into the log and the fatal
    // reply, so it has to be set before each step begins.
    std::string stage = "starting";
    try {
        settings::SharedPrefsSettingsRepository repository(settings::KeyValueFile(
            options_.supportFolder / "settings.json", [this](std::string_view m) { _bootLog(m); }));
        // No driver discovery here: a browser's start must not choose a driver for the person.
        settings::SettingsNotifier settingsState(repository);
        _bootLog("NmhHost.run after ProviderContainer");

        stage = "loading the settings";
        _bootLog("NmhHost.run before loadIfNeeded");
        settingsState.loadIfNeeded();
        _bootLog("NmhHost.run after loadIfNeeded");
        const auto path = settingsState.state().pkcs11LibraryPath.value_or("");
        _bootLog("NmhHost.run pkcs11Path=" + path);
        // An unset path and an empty one end alike: one failing reply goes out before a request is
        // read, and no providers are built.
        if (path.empty()) {
            _log("PKCS#11 path not configured; replying error");
            _send(reply(false, kHostNotConfigured));
            return;
        }

        stage = "building the token provider";
        // Kept in the member, not a local, so that the handler below can still dispose of them
        // when serving throws.
        providers_ = options_.providers(path);
        _bootLog("NmhHost.run providers built, entering read loop");

        stage = "serving requests";
        _serve();
        _log("stdin closed, exiting loop");
        if (providers_.dispose) providers_.dispose();
    } catch (const std::exception &e) {
        const std::string trace = "NmhHost.run while " + stage;
        _log(std::string("FATAL ") + e.what() + "\n" + trace);
        _bootLog(std::string("NmhHost.run FATAL ") + e.what());
        auto fatal = reply(false, std::string("NMH host fatal error: ") + e.what());
        fatal["exceptionMessage"] = trace;
        _send(fatal);
        // A dispose that throws here would otherwise escape a noexcept function and terminate the
        // process.
        try {
            if (providers_.dispose) providers_.dispose();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the conversation is over either way
        }
    } catch (...) {
        _bootLog("NmhHost.run FATAL unknown error");
    }
    providers_ = {};
}

// Returning ends the conversation without a further reply; throwing makes run() send the fatal
// one.
void NmhHost::_serve() {
    for (;;) {
        const auto header = stdio_.readExact(4);
        if (!header) return;
        const auto length = decodeNmhLength(*header);
        // The next header can only be found by reading past this body, so an oversized frame ends
        // the loop instead of being skipped. Exactly kNmhMaxMessage bytes is still accepted.
        if (!length || *length > kNmhMaxMessage) return;
        // A zero length skips the read; the empty text then fails to parse, gets the invalid JSON
        // reply, and the loop goes on.
        const auto body = *length == 0 ? std::optional<std::string>("") : stdio_.readExact(*length);
        if (!body) return;

        ordered_json request;
        try {
            request = ordered_json::parse(*body);
            // Thrown into the handler below, so valid JSON such as [1] is answered like malformed
            // text.
            if (!request.is_object()) throw std::invalid_argument("the message is not a JSON object");
        } catch (const std::exception &e) {
            _log("Invalid JSON: " + jsonParserText(e));
            _send(reply(false, "Invalid JSON request: " + jsonParserText(e)));
            continue;
        }
        // These stand outside both try blocks: a member of the wrong type must reach run() and not
        // become an ordinary failing reply.
        const auto type = textMember(request, "type");
        const auto requestId = textMember(request, "requestId");
        const auto origin = textMember(request, "origin");
        _log("REQ type=" + forLog(type) + " reqId=" + forLog(requestId) + (origin ? " origin=" + forLog(origin) : ""));

        ordered_json out;
        try {
            // The limit is applied before the type is looked at, so a PING uses up the allowance
            // as well.
            out = _withinRate() ? _handle(type, origin) : reply(false, kTooMany);
        } catch (const std::exception &e) {
            out = reply(false, std::string("Internal error: ") + e.what());
            out["exceptionMessage"] = "NmhHost handling " + forLog(type);
        }
        // Set on whatever reply came out, so refusals and internal errors carry the request's id
        // just as successes do.
        if (echoable(requestId)) out["requestId"] = *requestId;
        if (echoable(type)) out["type"] = *type;
        _log(std::string("RES success=") + (out["success"].get<bool>() ? "true" : "false") +
             " reqId=" + forLog(requestId));
        _send(out);
    }
}

// Elapsed time adds requestsPerSecond to the allowance, up to two seconds' worth, and an accepted
// request costs one. At the default 10 it starts at 20; after 20 requests at once, one coming 60
// ms later finds 0.6 and is refused, and another 60 ms after that finds 1.2 and passes, leaving
// 0.2.
bool NmhHost::_withinRate() {
    const auto now = std::chrono::steady_clock::now();
    const double burst = options_.requestsPerSecond * 2;
    // The default time point means no request has come yet, so the allowance starts full instead
    // of at 0.
    if (lastRequest_ == std::chrono::steady_clock::time_point{}) {
        allowance_ = burst;
    } else {
        allowance_ += std::chrono::duration<double>(now - lastRequest_).count() * options_.requestsPerSecond;
        if (allowance_ > burst) allowance_ = burst;
    }
    // Moved on for refused requests too: their elapsed time is already in allowance_ and would
    // otherwise be added twice.
    lastRequest_ = now;
    if (allowance_ < 1) return false;
    allowance_ -= 1;
    return true;
}

bool NmhHost::_originAllowed(const std::string &origin) const {
    // Read afresh: the person (or the desktop instance's question) may have changed it since.
    settings::SharedPrefsSettingsRepository repository(
        settings::KeyValueFile(options_.supportFolder / "settings.json", [](std::string_view) {}));
    return settings::pageAllowed(repository.load(), origin, settings::BridgeRight::terminals);
}

// An absent type equals none of the names and falls through to "Unknown request type: null".
// Exceptions are left to _serve().
ordered_json NmhHost::_handle(const std::optional<std::string> &type, const std::optional<std::string> &origin) {
    if (type == "PING") {
        auto out = reply(true, "pong");
        out["data"] = {{"host", "tavrel"}, {"version", "1"}};
        return out;
    }
    if (type == "ORIGIN_STATUS") {
        // Whether the extension may show this page that it is there; the person is not asked.
        auto out = reply(true, "ok");
        // The reply succeeds either way and only "allowed" tells; a missing or malformed origin
        // gives false before the settings are read.
        out["data"] = {{"allowed", origin && settings::isWebOrigin(*origin) && _originAllowed(*origin)}};
        return out;
    }
    if (type == "GET_TERMINALS") {
        // The holders' names and the tokens' serial numbers go to the pages the person allowed.
        if (!origin || !settings::isWebOrigin(*origin)) return reply(false, kNotAPage);
        if (!_originAllowed(*origin)) {
            // No answer refuses the page just as a "no" does, but with another text. Both kinds of
            // permission go on to the listing, and this function stores neither.
            const auto decision = options_.askDesktop ? options_.askDesktop(*origin) : std::nullopt;
            _log("consent origin=" + forLog(origin) + " answer=" +
                 (!decision                                   ? "no desktop instance"
                  : *decision == ConsentDecision::refuse      ? "refused"
                  : *decision == ConsentDecision::alwaysAllow ? "always"
                                                              : "once"));
            if (!decision) return reply(false, kOpenTavrel);
            if (*decision == ConsentDecision::refuse) return reply(false, kPageRefused);
        }
        auto listed = listTerminals(*providers_.tokens, *providers_.certificates);
        if (!listed) return reply(false, listed.exception().message());
        auto out = reply(true, "ok");
        out["data"] = std::move(listed).value();
        return out;
    }
    if (type == "SIGN_REQUEST") return reply(false, "Native messaging signing is disabled; use the HTTP bridge.");
    // A type that gets past this line has at most 128 bytes, so forLog's cut at 200 does not
    // shorten it.
    if (type && !echoable(type)) return reply(false, "Unknown request type: (a text too long to show)");
    return reply(false, "Unknown request type: " + forLog(type));
}

}  // namespace tavrel::bridge
