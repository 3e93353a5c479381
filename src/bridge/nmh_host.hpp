// The native-messaging host: what a browser's extension talks to over standard input and output
// once the browser has started `tavrel` for it. It answers presence checks and lists the tokens
// from a token provider of its own, built from the stored settings. The extension names the page
// each request comes from ("origin"); the tokens are listed only for pages the person allowed,
// or allows when the desktop instance asks them. It does not sign: signing goes through the loopback
// HTTP bridge, where the person's consent and the PIN are handled.
//
// Requests are served strictly one after another until the browser closes input. Its logs
// ("nmh.log", lines in "boot.log") record the type, request id and outcome of each request and
// never a request's content.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/consent_prompter.hpp"
#include "core/providers.hpp"
#include "platform/nmh_stdio.hpp"

namespace tavrel::bridge {

// The token access the host answers from, built once per conversation.
struct NmhProviders {
    std::shared_ptr<core::TokenProvider> tokens;
    std::shared_ptr<core::CertificateProvider> certificates;
    std::function<void()> dispose;  // closes what the providers opened; may be empty
};
using NmhProviderFactory = std::function<NmhProviders(const std::string &modulePath)>;

// PKCS#11 providers for a module path, with a session table of their own.
NmhProviders pkcs11NmhProviders(const std::string &modulePath);

class NmhHost {
public:
    struct Options {
        std::filesystem::path supportFolder;  // settings.json, nmh.log, boot.log
        NmhProviderFactory providers = &pkcs11NmhProviders;
        // Puts the question "may this page see the tokens?" to the person through the desktop
        // instance; none when no desktop instance answers (or it is empty).
        std::function<std::optional<ConsentDecision>(const std::string &origin)> askDesktop;
        // Requests answered per second, on average; more are turned away.
        double requestsPerSecond = 10;
    };

    NmhHost(platform::NmhStdio &stdio, Options options);

    // Serves the conversation to its end: input closed, an oversized frame, the configuration
    // reply or the fatal reply. Never throws.
    void run() noexcept;

private:
    void _serve();
    nlohmann::ordered_json _handle(const std::optional<std::string> &type, const std::optional<std::string> &origin);
    // Whether the person let `origin` see the tokens (their own list, or a grant).
    bool _originAllowed(const std::string &origin) const;
    bool _withinRate();
    void _send(const nlohmann::ordered_json &reply);
    void _log(std::string_view line) const;
    void _bootLog(std::string_view line) const;

    platform::NmhStdio &stdio_;
    Options options_;
    NmhProviders providers_;
    double allowance_ = 0;  // requests that may come now (a bucket refilled with time)
    std::chrono::steady_clock::time_point lastRequest_{};
};

}  // namespace tavrel::bridge
