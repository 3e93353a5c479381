// The native-messaging host as a browser meets it: the real `tavrel` program over pipes, each run
// in a fresh support folder, with the SoftHSM2 demo token as the configured module.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/nmh_framing.hpp"
#include "support/demo_token.hpp"
#include "support/test_support.hpp"

namespace tavrel::bridge {
namespace {

using nlohmann::json;

// The one origin configure() puts in the allowed list. The raw JSON requests and the expected log
// line further down spell the same address out by hand, so a change here must be made there too.
constexpr const char *kPortal = "https://portal.example";

std::string frame(std::string_view text) {
    return encodeNmhFrame(text);
}

// Builds only the four length bytes, lowest byte first, so a test can announce a length that its
// input does not honour. For 100 the bytes are 64 00 00 00 in hex.
std::string header(std::uint32_t length) {
    return {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
            static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
}

struct Conversation {
    test::ProcessResult process;
    std::vector<std::string> replies;  // the texts of the frames on standard output
    bool onlyFrames = true;            // standard output held nothing but whole frames
};

class NmhHostProcess : public ::testing::Test {
protected:
    // Writing to the pipe of a host that has already ended would otherwise kill the whole test
    // program instead of returning an error. The setting is process-wide and is not restored
    // afterwards.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // a host that stopped reading

    // Must stay in step with the APPDATA value talk() hands to the host: settings are written here
    // and the host's logs are read back from here.
    std::filesystem::path support() const { return dir_.path() / "appdata" / "com.tavrel" / "tavrel"; }

    // Call this before talk(), because the host is a new process that finds its settings on disk.
    // A test that skips it runs the host with no settings file at all.
    void configure(const std::string &modulePath, const std::string &grants = "") const {
        std::filesystem::create_directories(support());
        test::writeFile(support() / "settings.json", json{{"settings_pkcs11_path", modulePath},
                                                          {"settings_bridge_allowed_origins", kPortal},
                                                          {"settings_bridge_grants", grants}}
                                                         .dump());
    }
    // Where the desktop instance's doorbell would be: none rings unless a test opens one.
    std::filesystem::path runtime() const { return dir_.path() / "runtime"; }

    // Runs one host from start to end and cuts its output into frames. Each call starts a new
    // process, so nothing held in memory passes from one call to the next, while files under dir_
    // do. The default argument has the form in which Chrome names the calling extension to a
    // native host.
    Conversation talk(const std::string &input,
                      const std::vector<std::string> &arguments = {"chrome-extension://"
                                                                   "abcdefghijklmnopabcdefghijklmnop/"}) const {
        std::vector<std::string> argv{TAVREL_EXE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Conversation c;
        // A Doorbell binds its socket in this folder and bind does not create folders, so a test
        // must have called talk() once before it opens one.
        std::filesystem::create_directories(runtime());
        c.process = test::runProcess(
            argv, input, {"APPDATA=" + (dir_.path() / "appdata").string(), "XDG_RUNTIME_DIR=" + runtime().string()});
        // A view into c.process.out, which stays in place for the whole loop; the replies are
        // copied out of it, so they remain valid after c is returned.
        std::string_view out = c.process.out;
        while (!out.empty()) {
            // Near the end fewer than four bytes may be left, so the result is tested before it is
            // used. A frame holding {} is 02 00 00 00 7b 7d: the length is 2, and 4 + 2 = 6 bytes
            // are removed. Any leftover that is not a whole frame clears onlyFrames and stops the
            // loop.
            const auto length = decodeNmhLength(out.substr(0, 4));
            if (!length || out.size() < 4 + *length) {
                c.onlyFrames = false;
                break;
            }
            c.replies.emplace_back(out.substr(4, *length));
            out.remove_prefix(4 + *length);
        }
        return c;
    }

    // GoogleTest builds a new fixture for each test, so settings, logs and sockets are not shared
    // between tests, only between the talk() calls of one test.
    test::TempDir dir_;
};

TEST_F(NmhHostProcess, FramesAndRequestsAreAnsweredAsTheBrowserExpects) {
    // Without a module path the host answers with the configuration error and never gets to the
    // requests, as the next test shows.
    configure(test::demoToken().module);
    const std::string ping = frame(R"({"type":"PING","requestId":"7"})");
    const std::string pong =
        R"({"success":true,"message":"pong","data":{"host":"tavrel","version":"1"},"requestId":"7","type":"PING"})";
    // Exactly 32 MiB of JSON: the longest message the host reads.
    std::string longest = R"({"type":"PING","requestId":"7","pad":")";
    // The 2 leaves room for the closing quote and brace. The opening text is 38 bytes, so 33554432
    // - 38 - 2 = 33554392 letters are added and the total is exactly the limit.
    longest += std::string(kNmhMaxMessage - longest.size() - 2, 'x') + "\"}";
    // The case for the largest message proves nothing if the text is a byte off, so the test stops
    // here rather than run it.
    ASSERT_EQ(longest.size(), kNmhMaxMessage);

    // A page's payload in the request id and type is not sent back (33 MB replies were).
    const std::string payload(2 * 1024 * 1024, 'p');
    const std::string echoed = frame(R"({"type":")" + payload + R"(","requestId":")" + payload + R"("})");

    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> replies;  // exact texts; "~" + prefix compares the message's start
    };
    // Many inputs put a bad frame before a good ping. A pong after the bad frame shows that the
    // host kept reading; a missing pong shows that it stopped there.
    const std::vector<Case> cases{
        {"ping", ping, {pong}},
        {"an empty frame is invalid JSON and the host reads on", frame("") + ping, {"~Invalid JSON request: ", pong}},
        {"not an object", frame("[1,2]") + ping, {"~Invalid JSON request: ", pong}},
        {"malformed UTF-8", frame("{\"type\":\"PI\xff\"}") + ping, {"~Invalid JSON request: ", pong}},
        {"no type",
         frame(R"({"requestId":"x"})"),
         {R"({"success":false,"message":"Unknown request type: null","requestId":"x"})"}},
        {"unknown type",
         frame(R"({"type":"OPEN_DOOR"})"),
         {R"({"success":false,"message":"Unknown request type: OPEN_DOOR","type":"OPEN_DOOR"})"}},
        {"long texts are not echoed",
         echoed,
         {R"x({"success":false,"message":"Unknown request type: (a text too long to show)"})x"}},
        {"control characters in an echoed type are shown as '?'",
         frame("{\"type\":\"A\\nB\"}"),
         {R"({"success":false,"message":"Unknown request type: A?B","type":"A\nB"})"}},
        {"signing is refused",
         frame(R"({"type":"SIGN_REQUEST","requestId":"s"})"),
         {R"({"success":false,"message":"Native messaging signing is disabled; use the HTTP bridge.","requestId":"s","type":"SIGN_REQUEST"})"}},
        {"a numeric request id ends the host with the fatal reply",
         frame(R"({"type":"PING","requestId":7})") + ping,
         {"~NMH host fatal error: "}},
        {"a numeric type too", frame(R"({"type":1})") + ping, {"~NMH host fatal error: "}},
        {"32 MiB + 1 ends the host without a reply", header(kNmhMaxMessage + 1) + ping, {}},
        {"32 MiB is read", frame(longest) + ping, {pong, pong}},
        {"input closed in the middle of a frame", ping + header(100) + "{\"type\":", {pong}},
        {"input closed in the middle of a header", ping + header(100).substr(0, 2), {pong}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = talk(c.input);
        // The exit code is 0 even when the host ends itself after a fatal reply or an oversized
        // length.
        EXPECT_EQ(got.process.exitCode, 0);
        EXPECT_TRUE(got.onlyFrames);
        // The loop below indexes both lists by the same number, so a different count must stop the
        // test; the cases after it are then not run.
        ASSERT_EQ(got.replies.size(), c.replies.size());
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            // The marked messages go on with details that are not pinned here, so only their start
            // is compared, after substr(1) has dropped the marker.
            if (c.replies[i].starts_with("~")) {
                const auto reply = json::parse(got.replies[i]);
                EXPECT_EQ(reply["success"], false);
                EXPECT_TRUE(reply["message"].get<std::string>().starts_with(c.replies[i].substr(1))) << got.replies[i];
                // This holds for the fatal case as well, although that request did carry an id,
                // the number 7. The exceptionMessage member is expected in fatal replies and in no
                // other marked reply.
                EXPECT_FALSE(reply.contains("requestId"));
                EXPECT_EQ(reply.contains("exceptionMessage"), c.replies[i].starts_with("~NMH host fatal error"));
            } else {
                // A comparison of text, not of parsed JSON, so the order of the members and the
                // spacing count too.
                EXPECT_EQ(got.replies[i], c.replies[i]);
            }
        }
    }
}

TEST_F(NmhHostProcess, WithoutAModulePathTheConfigurationReplyComesFirstAndAlone) {
    const std::string configuration =
        R"({"success":false,"message":"PKCS#11 library not configured in Tavrel. Open Tavrel and set the driver path in Settings."})";
    // With empty input the reply must still come, so it does not depend on a request; with a ping
    // waiting there must still be just one reply, so the ping goes unanswered.
    for (const std::string &input : {std::string(), frame(R"({"type":"PING","requestId":"1"})")}) {
        const auto got = talk(input, {"--nmh"});
        EXPECT_EQ(got.process.exitCode, 0);
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.replies[0], configuration);
    }
    const auto log = test::readFile(support() / "nmh.log");
    EXPECT_NE(log.find("] PKCS#11 path not configured; replying error\n"), std::string::npos);
}

TEST_F(NmhHostProcess, TheDemoTokenIsListedAndTheLogsSayWhatHappened) {
    configure(test::demoToken().module);
    const auto got = talk(frame(R"({"type":"GET_TERMINALS","requestId":"t1","origin":"https://portal.example"})") +
                          frame(R"({"type":"PING"})"));
    EXPECT_EQ(got.process.exitCode, 0);
    ASSERT_EQ(got.replies.size(), 2u);
    // The ordered type keeps members as the host wrote them; plain json would sort the names, and
    // the key check below would then fail.
    const auto list = nlohmann::ordered_json::parse(got.replies[0]);
    EXPECT_EQ(list["success"], true);
    EXPECT_EQ(list["message"], "ok");
    EXPECT_EQ(list["requestId"], "t1");
    EXPECT_EQ(list["type"], "GET_TERMINALS");
    const nlohmann::ordered_json *demo = nullptr;
    for (const auto &terminal : list["data"]) {
        std::vector<std::string> keys;
        for (const auto &[key, value] : terminal.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"index", "name", "cardPresent", "terminalInfo"}));
        if (terminal["name"].get<std::string>().starts_with("Demo Signer")) demo = &terminal;
    }
    // The checks after this dereference the pointer, which stays null when no terminal name starts
    // with the expected text. It points into list, so list must outlive it.
    ASSERT_NE(demo, nullptr) << got.replies[0];
    EXPECT_EQ((*demo)["cardPresent"], true);
    EXPECT_TRUE((*demo)["terminalInfo"].get<std::string>().starts_with("SoftHSM project SoftHSM v2 (S/N "));
    EXPECT_EQ(json::parse(got.replies[1])["message"], "pong");

    std::vector<std::string> nmh;
    // Drops the changing prefix of each log line up to the first "] ", leaving text that can be
    // compared exactly.
    for (const auto &line : test::readLines(support() / "nmh.log")) nmh.push_back(line.substr(line.find("] ") + 2));
    // One start line, a REQ and a RES line for each of the two requests, and one closing line: 1 +
    // 2 * 2 + 1 = 6. The exact count also guards the indexing below.
    ASSERT_EQ(nmh.size(), 6u);
    EXPECT_TRUE(nmh[0].starts_with("NMH start pid=")) << nmh[0];
    EXPECT_NE(nmh[0].find(" exe=/"), std::string::npos);
    EXPECT_EQ(nmh[1], "REQ type=GET_TERMINALS reqId=t1 origin=https://portal.example");
    EXPECT_EQ(nmh[2], "RES success=true reqId=t1");
    // The second request had neither an id nor an origin: the id is logged as null, while the
    // origin part is left out altogether.
    EXPECT_EQ(nmh[3], "REQ type=PING reqId=null");
    EXPECT_EQ(nmh[4], "RES success=true reqId=null");
    EXPECT_EQ(nmh[5], "stdin closed, exiting loop");

    const auto boot = test::readFile(support() / "boot.log");
    // Each line is searched for on its own, so their presence is checked but not their order. The
    // "] " before and the newline after make it a match on the whole message.
    for (const std::string &line : std::vector<std::string>{
             "NmhHost.run after _initLog", "NmhHost.run after ProviderContainer", "NmhHost.run before loadIfNeeded",
             "NmhHost.run after loadIfNeeded", "NmhHost.run pkcs11Path=" + test::demoToken().module,
             "NmhHost.run providers built, entering read loop", "NMH branch returned normally"}) {
        EXPECT_NE(boot.find("] " + line + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(boot.find("main entered args=[chrome-extension://abcdefghijklmnopabcdefghijklmnop/]"), std::string::npos);
}

// The desktop instance's doorbell, played by a test: it answers each question with `answer` and
// remembers the lines it got.
class Doorbell {
public:
    // Binding and listening are finished before the constructor returns, so a host started
    // afterwards can connect even if the thread has not yet reached accept. The socket's folder
    // must exist and the path must be free.
    Doorbell(const std::filesystem::path &socket, std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is never written, so the path always ends in a
        // null character.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        // The failure is recorded but the constructor goes on: accept then fails at once and the
        // thread ends, so the destructor can still join it.
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
            ADD_FAILURE() << "the doorbell could not listen";
        }
        // Started last, when every member it uses has been built. It holds this, so the object
        // must stay where it is until the destructor has joined the thread.
        thread_ = std::thread([this] {
            for (;;) {
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) return;
                char buffer[512];
                const auto n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n > 0) {
                    // The question is stored before the answer is sent, so a test that has seen
                    // the host act on the answer will also find the line in lines().
                    std::lock_guard lock(mutex_);
                    lines_.emplace_back(buffer, static_cast<std::size_t>(n));
                }
                (void)::send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                ::close(peer);
            }
        });
    }
    // The shutdown makes a waiting accept fail, which is what ends the thread's loop; without it
    // the join could wait forever. The socket file stays on disk for the caller to remove.
    ~Doorbell() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // Returns a copy made under the lock, because the thread may still be adding lines.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    int fd_ = -1;
    std::string answer_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A page sees the token holders' names only when the person allowed it: in their list, by a grant,
// or when the desktop instance asks; with no desktop instance, the page is told to open Tavrel.
TEST_F(NmhHostProcess, PagesSeeTheTokensOnlyWhenThePersonAllowsThem) {
    configure(test::demoToken().module, "terminals https://granted.example");
    // Each question goes to a new host. If that host gives no reply, at(0) throws and the test
    // fails.
    const auto ask = [&](const std::string &request) { return json::parse(talk(frame(request)).replies.at(0)); };
    const auto list = [](const std::string &origin) {
        return json{{"type", "GET_TERMINALS"}, {"origin", origin}}.dump();
    };
    struct Case {
        std::string request;
        bool success;
        std::string message;
    };
    // No doorbell is open during these cases, so an origin that is neither listed nor granted gets
    // the advice to open Tavrel. A request with the origin "null" is treated like one with no
    // origin.
    for (const auto &c : std::vector<Case>{
             {list(kPortal), true, "ok"},
             {list("https://granted.example"), true, "ok"},
             {list("https://other.example"), false, "Open Tavrel to let this page see your signature tokens."},
             {list("null"), false, "The request does not name the web page it comes from."},
             {R"({"type":"GET_TERMINALS"})", false, "The request does not name the web page it comes from."},
         }) {
        SCOPED_TRACE(c.request);
        const auto reply = ask(c.request);
        EXPECT_EQ(reply["success"], c.success);
        EXPECT_EQ(reply["message"], c.message);
        EXPECT_EQ(reply.contains("data"), c.success);
    }
    EXPECT_EQ(ask(R"({"type":"ORIGIN_STATUS","origin":"https://granted.example"})")["data"]["allowed"], true);
    EXPECT_EQ(ask(R"({"type":"ORIGIN_STATUS","origin":"https://other.example"})")["data"]["allowed"], false);

    // With the desktop instance running, the person is asked there.
    for (const auto &[answer, success] :
         std::vector<std::pair<std::string, bool>>{{"refuse\n", false}, {"once\n", true}}) {
        // The runtime folder exists by now because the ask() calls above went through talk(), and
        // the host looks there through XDG_RUNTIME_DIR.
        Doorbell doorbell(runtime() / "tavrel-desktop.socket", answer);
        const auto reply = ask(list("https://other.example"));
        EXPECT_EQ(reply["success"], success) << reply.dump();
        if (!success) {
            EXPECT_EQ(reply["message"], "The person did not allow this page to see the signature tokens.");
        }
        // Exactly one question is expected in each round. In the second round this also shows that
        // the earlier refusal was not kept, since the same origin is asked about again.
        EXPECT_EQ(doorbell.lines(), std::vector<std::string>{"consent https://other.example\n"});
        // Closing a Unix socket does not delete its file, and the next round's bind would fail on
        // a path that is still there.
        std::filesystem::remove(runtime() / "tavrel-desktop.socket");
    }
}

// A page that floods the extension gets one host and a bounded rate of answers from it.
TEST_F(NmhHostProcess, AFloodOfRequestsIsTurnedAwayBeyondTheRate) {
    configure(test::demoToken().module);
    std::string flood;
    for (int i = 0; i < 60; ++i) flood += frame(R"({"type":"PING"})");
    const auto got = talk(flood);
    // Refused requests are answered too, so the number of replies equals the number of requests.
    ASSERT_EQ(got.replies.size(), 60u);
    const auto refused = std::count_if(got.replies.begin(), got.replies.end(), [](const std::string &r) {
        return json::parse(r)["message"] == "Too many requests from the browser. Wait a moment and try again.";
    });
    // If all 60 arrive at once, 60 - 20 = 40 are refused. Each second the run takes lets about 10
    // more through, so the lower bound of 10 leaves room for roughly three seconds on a slow
    // machine.
    EXPECT_GE(refused, 10);  // 20 at once, then 10 a second
    EXPECT_LE(refused, 40);
}

TEST_F(NmhHostProcess, AModuleThatCannotBeLoadedIsAnsweredAsAFailedListing) {
    // The path lies in the test's own temporary folder, where nothing creates such a file, so
    // loading must fail on every machine.
    configure((dir_.path() / "no-such-module.so").string());
    const auto got = talk(frame(R"({"type":"GET_TERMINALS","requestId":"t","origin":"https://portal.example"})") +
                          frame(R"({"type":"PING"})"));
    ASSERT_EQ(got.replies.size(), 2u);
    const auto list = json::parse(got.replies[0]);
    EXPECT_EQ(list["success"], false);
    EXPECT_FALSE(list.contains("data"));
    // The wording of the reason is left open; it only has to be there and not be the general
    // internal error.
    const auto message = list["message"].get<std::string>();
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(message.starts_with("Internal error")) << message;
    // The failed load costs only that one listing: the same host goes on to answer the next
    // request.
    EXPECT_EQ(json::parse(got.replies[1])["message"], "pong");
}

}  // namespace
}  // namespace tavrel::bridge
