/*
 * Runs the loader as a task and publishes first the loading state, then either the certificates or
 * an error that leaves the list as it was, so load() can be called again after a failure.
 */
#include "app/trusted_certs_notifier.hpp"

#include <exception>

namespace tavrel::app {

TrustedCertsNotifier::TrustedCertsNotifier(Loader loader, logs::LogNotifier &log, TaskRunner &runner)
    : StateNotifier(TrustedCertsState{}), loader_(std::move(loader)), log_(log), runner_(runner) {}

void TrustedCertsNotifier::load() {
    // An empty list counts as not loaded, so after a loader that returned none the next call runs
    // it again.
    if (!state().certificates.empty()) return;
    updateState([](TrustedCertsState s) {
        s.isLoading = true;
        s.error.reset();
        return s;
    });
    runner_.run([this] {
        std::string failure;
        try {
            auto certificates = loader_();
            // Counted before the move below, which leaves the vector's contents unspecified.
            const auto count = certificates.size();
            updateState([&](const TrustedCertsState &) {
                return TrustedCertsState{false, std::move(certificates), {}};
            });
            log_.addLog(core::LogLevel::info, "trust-store",
                        "Loaded " + std::to_string(count) + " trusted CA certificate(s)");
            return;
        } catch (const std::exception &e) {
            failure = e.what();
        } catch (...) {
            // Catches what does not derive from std::exception, so isLoading is cleared for it
            // too.
            failure = "unknown error";
        }
        updateState([&](TrustedCertsState s) {
            s.isLoading = false;
            s.error = "Failed to load trusted certificates: " + failure;
            return s;
        });
        log_.addLog(core::LogLevel::error, "trust-store", "Failed to load trusted certificates", failure);
    });
}

}  // namespace tavrel::app
