// The token and certificate state the screens show. TokenNotifier also watches for tokens being
// inserted or removed: while the window is up it asks the token provider every three seconds, on a
// thread of its own, and publishes only when the set of tokens changed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_container.hpp"
#include "app/task_runner.hpp"
#include "core/models.hpp"
#include "core/state_notifier.hpp"

namespace tavrel::app {

struct TokenState {
    bool isLoading = false;
    std::vector<core::TokenInfo> tokens;
    std::optional<core::TokenInfo> selectedToken;
    std::optional<std::string> error;
    friend bool operator==(const TokenState &, const TokenState &) = default;
};

class TokenNotifier : public core::StateNotifier<TokenState> {
public:
    static constexpr std::chrono::milliseconds kWatchInterval{3000};

    TokenNotifier(AppContainer &container, TaskRunner &runner,
                  std::chrono::milliseconds watchInterval = kWatchInterval);
    ~TokenNotifier() override;

    void loadTokens(bool hardReset = false);
    // Polls at once and then every watch interval until stopped.
    void startWatcher();
    void stopWatcher();
    bool isWatching() const;
    void selectToken(const core::TokenInfo &token);
    void markTokenLoggedIn(const std::string &tokenId);
    void markTokenLoggedOut(const std::string &tokenId);
    void dispose() { stopWatcher(); }

    // One poll of the watcher; public so the watcher's decisions can be driven without waiting.
    void _poll();

    // "slotIndex:serialNumber:state" per token, joined by "|": what tells a change from an unchanged poll.
    static std::string tokenSignature(const std::vector<core::TokenInfo> &tokens);

private:
    void markToken(const std::string &tokenId, core::TokenSlotState state);
    void setLastSignature(std::string signature);
    std::string lastSignature() const;

    AppContainer &container_;
    TaskRunner &runner_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> polling_{false};
    mutable std::mutex signatureMutex_;
    std::string lastSignature_;

    mutable std::mutex watchMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread watcher_;
};

struct CertificateState {
    bool isLoading = false;
    std::vector<core::CertificateInfo> certificates;
    std::optional<core::CertificateInfo> selectedCertificate;
    std::optional<std::string> error;
};

class CertificateNotifier : public core::StateNotifier<CertificateState> {
public:
    CertificateNotifier(AppContainer &container, TaskRunner &runner);
    void loadCertificates(const std::string &tokenId);
    void selectCertificate(const core::CertificateInfo &certificate);

private:
    AppContainer &container_;
    TaskRunner &runner_;
};

}  // namespace tavrel::app
