// The loopback HTTP bridge: web pages on this machine find the agent, list the tokens and have a
// document signed over plain HTTP on 127.0.0.1. Pages may only detect the agent; tokens and
// signing are served to local programs, to the origins the person allowed and, in the desktop
// instance, to those the person approves when asked. The providers are read from the application
// state on every request, so a change of the PKCS#11 settings takes effect at once.
#pragma once

#include <filesystem>
#include <memory>

#include "app/app_container.hpp"
#include "bridge/consent_prompter.hpp"
#include "settings/settings_fields.hpp"

namespace tavrel::bridge {

inline constexpr int kDefaultBridgePort = 51720;

struct HttpBridgeOptions {
    // 0 binds a free port (tests); port() tells which.
    int port = kDefaultBridgePort;
    // Empty: "http_bridge.log" in the support folder.
    std::filesystem::path logFile;
    // Where each signing gets its private folder; empty: the system's temporary folder.
    std::filesystem::path temporaryFolder;
    // The person, when there is one to ask (the desktop instance); none serves the allow-list only.
    std::shared_ptr<ConsentPrompter> prompter;
};

class HttpBridge {
public:
    explicit HttpBridge(HttpBridgeOptions options = {});
    // Stops listening and waits for the requests being answered.
    ~HttpBridge();
    HttpBridge(const HttpBridge &) = delete;
    HttpBridge &operator=(const HttpBridge &) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own: true when listening (also when it already
    // was), false when the bind failed (logged). A later call tries again.
    bool start(app::AppContainer &container);
    // Stops listening and waits for the requests being answered; start may be called again.
    void stop();
    // The port listened on; 0 when not listening.
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Keeps what the person allowed a page in a consent question ("Always allow"), apart from their
// own list of origins, and writes it to the activity log; false when it cannot be saved.
bool grantPage(app::AppContainer &container, const std::string &origin, settings::BridgeRight right);

// TAVREL_BRIDGE_PORT when it holds a port number (1-65535), else 51720.
int bridgePortFromEnvironment();

}  // namespace tavrel::bridge
