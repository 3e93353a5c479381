// The native-messaging host: what a browser's extension talks to over standard input and output
// once the browser has started `tavrel` for it. It answers presence checks and lists the tokens
// from a token provider of its own, built from the stored settings, so it never depends on a
// desktop instance that may run beside it. It does not sign: signing goes through the loopback
// HTTP bridge, where the person's consent and the PIN are handled.
//
// Requests are served strictly one after another until the browser closes input. Its logs
// ("nmh.log", lines in "boot.log") record the type, request id and outcome of each request and
// never a request's content.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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
    };

    NmhHost(platform::NmhStdio &stdio, Options options);

    // Serves the conversation to its end: input closed, an oversized frame, the configuration
    // reply or the fatal reply. Never throws.
    void run() noexcept;

private:
    void _serve();
    nlohmann::ordered_json _handle(const std::optional<std::string> &type);
    void _send(const nlohmann::ordered_json &reply);
    void _log(std::string_view line) const;
    void _bootLog(std::string_view line) const;

    platform::NmhStdio &stdio_;
    Options options_;
    NmhProviders providers_;
};

}  // namespace tavrel::bridge
