// A real bridge on a free loopback port over a real application state: the SoftHSM2 demo token,
// or the fault-injecting module where a test counts what reaches the token.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app_container.hpp"
#include "bridge/http_bridge.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

// One answer of the bridge, copied out of httplib's result so that it outlives the client that
// received it.
struct BridgeReply {
    // Stays 0 when no HTTP answer arrived at all, which no real status can be mistaken for.
    int status = 0;
    nlohmann::json json;  // null when the body is not JSON
    std::string body;
    httplib::Headers headers;
    // Returns "" for a missing header, so a test cannot tell it from an empty one. httplib
    // compares header names without regard to case.
    std::string header(const std::string &name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The check for an object comes first because json.value() throws on other kinds of JSON,
    // including the null that stands for a body that could not be parsed.
    std::string message() const { return json.is_object() ? json.value("message", std::string()) : std::string(); }
};

class RunningBridge {
public:
    // A container whose settings use the module at `modulePath` and allow `allowedOrigins`.
    RunningBridge(const std::string &modulePath, const std::string &allowedOrigins,
                  std::shared_ptr<bridge::ConsentPrompter> prompter = nullptr)
        : container_({.supportFolder = support_.path(), .findDriver = {}}) {
        container_.settings().loadIfNeeded();
        container_.settings().setPkcs11LibraryPath(modulePath);
        container_.settings().setProviderType(core::ProviderType::native);
        // state() is read after the two setters above, so the copy keeps the module path and
        // provider type and changes the origins alone.
        container_.settings().update(container_.settings().state().copyWith({.bridgeAllowedOrigins = allowedOrigins}));
        // Port 0 lets the system pick a free port, which port() then reports; test runs side by
        // side do not collide.
        bridge_ = std::make_unique<bridge::HttpBridge>(bridge::HttpBridgeOptions{
            .port = 0, .logFile = logFile(), .temporaryFolder = temporary_.path(), .prompter = std::move(prompter)});
        if (!bridge_->start(container_)) throw std::runtime_error("the bridge did not start");
    }

    int port() const { return bridge_->port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    app::AppContainer &container() { return container_; }
    std::filesystem::path logFile() const { return support_.path() / "http_bridge.log"; }
    // What the bridge left in the temporary folder.
    std::size_t temporaryEntries() const {
        // Counts files and folders at any depth, so 0 means the bridge removed its working folders
        // too.
        std::size_t n = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::recursive_directory_iterator(temporary_.path())) ++n;
        return n;
    }

    // Uses a new client for each call, so several threads can call at once. A method other than
    // GET, POST or OPTIONS goes out as DELETE, and `body` is sent with POST alone.
    BridgeReply call(const std::string &method, const std::string &path, httplib::Headers headers = {},
                     const std::string &body = {}) const {
        httplib::Client client("127.0.0.1", port());
        client.set_read_timeout(std::chrono::seconds(60));
        // A Host set by the caller is kept, which lets tests send a wrong one. Adding ours
        // regardless would put two Host headers into the multimap.
        if (headers.find("Host") == headers.end()) headers.emplace("Host", host());
        httplib::Result r = [&] {
            if (method == "GET") return client.Get(path.c_str(), headers);
            if (method == "POST") return client.Post(path.c_str(), headers, body, "application/json");
            if (method == "OPTIONS") return client.Options(path.c_str(), headers);
            return client.Delete(path.c_str(), headers);
        }();
        BridgeReply reply;
        if (!r) return reply;
        reply.status = r->status;
        reply.body = r->body;
        reply.headers = r->headers;
        // The last argument turns exceptions off; a body that is not JSON comes back as
        // "discarded" and is replaced by null below.
        reply.json = nlohmann::json::parse(r->body, nullptr, false);
        if (reply.json.is_discarded()) reply.json = nullptr;
        return reply;
    }

private:
    // Members are destroyed in reverse order: the bridge goes first, then the container it serves,
    // and the folders that both write to last.
    TempDir support_;
    TempDir temporary_;
    app::AppContainer container_;
    std::unique_ptr<bridge::HttpBridge> bridge_;
};

}  // namespace tavrel::test
