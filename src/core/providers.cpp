/*
 * Fallback batch signing: each request goes through a complete call of the virtual sign with the
 * same PIN, and its result is stored whether it succeeded or failed.
 */
#include "core/providers.hpp"

namespace tavrel::core {

std::vector<Result<SigningResult>> SigningProvider::signBatch(const std::vector<SigningRequest> &requests,
                                                              const SecureString &pin, const BatchProgress &progress,
                                                              const BatchFinished &finished) {
    std::vector<Result<SigningResult>> outcomes;
    outcomes.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ProgressCallback fileProgress;
        // Wrapped only when progress is set, since calling an empty std::function throws.
        if (progress) fileProgress = [&, i](std::uint64_t done, std::uint64_t total) { progress(i, done, total); };
        outcomes.push_back(sign(requests[i], pin, fileProgress));
        if (finished) finished(i, outcomes.back());
    }
    return outcomes;
}

}  // namespace tavrel::core
