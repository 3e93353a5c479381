/*
 * Scans for tokens and reads their certificates through the container's providers, and publishes
 * the results as screen state. A scan comes either from loadTokens, through the task runner, or
 * from a watcher thread that polls at an interval. Both store a text signature of the last scan,
 * and a poll that finds the same signature publishes nothing. The runner's tasks and the watcher
 * use this object from other threads, so the signature and the stop flag each have a mutex.
 */
#include "app/token_notifier.hpp"

#include <algorithm>

#include "core/enums.hpp"

namespace tavrel::app {

namespace {

using core::LogLevel;

std::string join(const std::vector<std::string> &parts, std::string_view separator) {
    std::string out;
    for (const auto &part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string describeTokens(const std::vector<core::TokenInfo> &tokens) {
    std::vector<std::string> parts;
    for (const auto &t : tokens) parts.push_back(t.manufacturer + " " + t.model + " (" + t.serialNumber + ")");
    return join(parts, "; ");
}

}  // namespace

TokenNotifier::TokenNotifier(AppContainer &container, TaskRunner &runner, std::chrono::milliseconds watchInterval)
    : StateNotifier(TokenState{}), container_(container), runner_(runner), interval_(watchInterval) {}

TokenNotifier::~TokenNotifier() {
    stopWatcher();
}

// Slot, serial number and state of each token go in, so plugging, moving or a changed login state
// makes a different text. A token in slot 0 with serial A1 starts with "0:A1:", followed by the
// name of its state, and "|" separates tokens. No tokens give an empty text.
std::string TokenNotifier::tokenSignature(const std::vector<core::TokenInfo> &tokens) {
    std::vector<std::string> parts;
    for (const auto &t : tokens) {
        parts.push_back(std::to_string(t.slotIndex) + ":" + t.serialNumber + ":" + std::string(core::name(t.state)));
    }
    return join(parts, "|");
}

void TokenNotifier::setLastSignature(std::string signature) {
    std::lock_guard lock(signatureMutex_);
    lastSignature_ = std::move(signature);
}

std::string TokenNotifier::lastSignature() const {
    std::lock_guard lock(signatureMutex_);
    return lastSignature_;
}

void TokenNotifier::loadTokens(bool hardReset) {
    updateState([](TokenState s) {
        s.isLoading = true;
        s.error.reset();
        return s;
    });
    runner_.run([this, hardReset] {
        const auto settings = container_.settings().state();
        const bool native = settings.providerType == core::ProviderType::native;
        container_.logState().addLog(LogLevel::info, "tokens", "Scanning for tokens",
                                     "providerType=" + std::string(core::name(settings.providerType)) +
                                         " pkcs11=" + settings.pkcs11LibraryPath.value_or("<unset>") +
                                         " hardReset=" + (hardReset ? "true" : "false"));
        // The reset has to precede the tokenProvider() call below, which would otherwise hand out
        // the provider with the module still loaded. The simulated provider has no module to
        // reload.
        if (hardReset && native) container_.hardResetPkcs11();
        auto result = container_.tokenProvider()->getAvailableTokens();
        if (result.isFailure()) {
            const auto message = result.exception().message();
            setLastSignature("");
            updateState([&](TokenState s) {
                s.isLoading = false;
                s.error = message;
                return s;
            });
            container_.logState().addLog(LogLevel::error, "tokens", "Token scan failed", message);
            return;
        }
        const auto &tokens = result.value();
        // Stored before the state is published, so that a poll seeing the same tokens takes them
        // as already known.
        setLastSignature(tokenSignature(tokens));
        updateState([&](TokenState s) {
            s.isLoading = false;
            s.tokens = tokens;
            // An explicit scan selects the first token again, unlike a poll, which tries to keep
            // the user's choice.
            s.selectedToken = tokens.empty() ? std::nullopt : std::optional(tokens.front());
            s.error.reset();
            return s;
        });
        container_.logState().addLog(LogLevel::info, "tokens",
                                     "Token scan complete: " + std::to_string(tokens.size()) + " found",
                                     tokens.empty() ? std::nullopt : std::optional(describeTokens(tokens)));
    });
}

void TokenNotifier::_poll() {
    if (state().isLoading) return;
    // exchange returns the previous value, so true means another poll is still running, and this
    // one leaves without touching the flag.
    if (polling_.exchange(true)) return;
    // Clears the flag on every way out, the early returns and exceptions included. It is built
    // only after the test above, so a poll that was turned away cannot clear the flag of the
    // running one.
    struct Clear {
        std::atomic<bool> &flag;
        ~Clear() { flag = false; }
    } clear{polling_};
    try {
        auto result = container_.tokenProvider()->getAvailableTokens();
        if (result.isFailure()) {
            const auto message = result.exception().message();
            const auto current = state();
            // A failure that repeats at each tick with nothing left to remove is reported once,
            // not over and over.
            if (current.tokens.empty() && current.error == message) return;
            // With the signature emptied, any token found by the next poll counts as a change,
            // even the one seen before the failure.
            setLastSignature("");
            updateState([&](TokenState) {
                TokenState next;
                next.error = message;
                return next;
            });
            return;
        }
        const auto &tokens = result.value();
        const auto signature = tokenSignature(tokens);
        if (signature == lastSignature()) return;
        container_.logState().addLog(LogLevel::info, "tokens", "USB state changed",
                                     tokens.empty() ? "no tokens detected" : describeTokens(tokens));
        setLastSignature(signature);
        updateState([&](TokenState s) {
            std::optional<core::TokenInfo> selection;
            if (!tokens.empty()) {
                selection = tokens.front();
                if (s.selectedToken) {
                    // The selection follows the token's id and takes the record of the new scan,
                    // so its slot state is current. When the selected token is gone, the first one
                    // found takes its place.
                    auto same = std::find_if(tokens.begin(), tokens.end(),
                                             [&](const core::TokenInfo &t) { return t.id == s.selectedToken->id; });
                    if (same != tokens.end()) selection = *same;
                }
            }
            return TokenState{false, tokens, selection, std::nullopt};
        });
    } catch (...) {
        // A poll that throws is forgotten; the next tick asks again.
    }
}

void TokenNotifier::startWatcher() {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier watcher is
    // joined first. That call also sets the stop flag, which is why the flag is lowered only after
    // it.
    stopWatcher();
    {
        std::lock_guard lock(watchMutex_);
        stopRequested_ = false;
    }
    watcher_ = std::thread([this] {
        std::unique_lock lock(watchMutex_);
        while (!stopRequested_) {
            // The poll runs without the lock, so stopWatcher can raise the flag during a slow
            // scan.
            lock.unlock();
            _poll();
            lock.lock();
            // The predicate is tested before waiting, so a stop requested during the poll ends the
            // loop at once and not an interval later.
            wake_.wait_for(lock, interval_, [this] { return stopRequested_; });
        }
    });
}

void TokenNotifier::stopWatcher() {
    {
        // Raising the flag under the mutex keeps the wake-up from falling between the watcher's
        // test of the flag and its wait.
        std::lock_guard lock(watchMutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    // The join waits for a running poll to finish. A thread cannot join itself, so when a listener
    // calls this from the watcher thread, only the flag is set and the loop ends after that poll.
    if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

bool TokenNotifier::isWatching() const {
    std::lock_guard lock(watchMutex_);
    return watcher_.joinable() && !stopRequested_;
}

void TokenNotifier::selectToken(const core::TokenInfo &token) {
    updateState([&](TokenState s) {
        s.selectedToken = token;
        s.error.reset();
        return s;
    });
}

// Changes the shown state without asking the token. The stored signature stays that of the last
// scan, so the next poll still compares against what the provider reported.
void TokenNotifier::markToken(const std::string &tokenId, core::TokenSlotState tokenState) {
    updateState([&](TokenState s) {
        for (auto &t : s.tokens) {
            if (t.id == tokenId) t = t.withState(tokenState);
        }
        // The selected token is a separate copy of the list entry and has to be changed as well.
        if (s.selectedToken && s.selectedToken->id == tokenId) s.selectedToken = s.selectedToken->withState(tokenState);
        s.error.reset();
        return s;
    });
}

void TokenNotifier::markTokenLoggedIn(const std::string &tokenId) {
    markToken(tokenId, core::TokenSlotState::tokenReady);
}

void TokenNotifier::markTokenLoggedOut(const std::string &tokenId) {
    markToken(tokenId, core::TokenSlotState::tokenPresent);
}

CertificateNotifier::CertificateNotifier(AppContainer &container, TaskRunner &runner)
    : StateNotifier(CertificateState{}), container_(container), runner_(runner) {}

void CertificateNotifier::loadCertificates(const std::string &tokenId) {
    updateState([](CertificateState s) {
        s.isLoading = true;
        s.error.reset();
        return s;
    });
    // The id is captured by value because the task may run after the caller's string is gone.
    runner_.run([this, tokenId] {
        container_.logState().addLog(LogLevel::info, "certificates", "Loading certificates from token",
                                     "tokenId=" + tokenId);
        auto result = container_.certificateProvider()->getCertificates(tokenId);
        if (result.isFailure()) {
            const auto message = result.exception().message();
            // The certificates of an earlier load stay in the list beside the error.
            updateState([&](CertificateState s) {
                s.isLoading = false;
                s.error = message;
                return s;
            });
            container_.logState().addLog(LogLevel::error, "certificates", "Failed to load certificates", message);
            return;
        }
        const auto &certificates = result.value();
        updateState([&](CertificateState s) {
            s.isLoading = false;
            s.certificates = certificates;
            s.error.reset();
            return s;
        });
        std::vector<std::string> names;
        for (const auto &c : certificates) names.push_back(c.subjectCN());
        container_.logState().addLog(LogLevel::info, "certificates",
                                     "Loaded " + std::to_string(certificates.size()) + " certificate(s) from token",
                                     names.empty() ? std::nullopt : std::optional(join(names, "; ")));
    });
}

void CertificateNotifier::selectCertificate(const core::CertificateInfo &certificate) {
    updateState([&](CertificateState s) {
        s.selectedCertificate = certificate;
        s.error.reset();
        return s;
    });
}

}  // namespace tavrel::app
