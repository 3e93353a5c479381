// Exceptions must never unwind through the frames of a C library (libxml2, libcurl, OpenSSL):
// the library would leak or be left half-way. A callback does its work through run(), which keeps
// the first exception and gives the C library the callback's failure value instead; the caller
// calls rethrow() once the C call has returned. Depends on the standard library only.
#pragma once

#include <exception>
#include <utility>

namespace tavrel::core {

class CallbackGuard {
public:
    // work() is not called again after it has thrown once: the C call is on its way out.
    template <typename Work, typename Result>
    Result run(Work &&work, Result failed) noexcept {
        if (error_) return failed;
        try {
            return std::forward<Work>(work)();
        } catch (...) {  // the boundary: whatever it is, rethrow() hands it on unchanged
            error_ = std::current_exception();
            return failed;
        }
    }

    // For callbacks that return nothing.
    template <typename Work>
    void run(Work &&work) noexcept {
        run(
            [&] {
                std::forward<Work>(work)();
                return true;
            },
            false);
    }

    bool failed() const noexcept { return error_ != nullptr; }
    void rethrow() {
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    std::exception_ptr error_;
};

}  // namespace tavrel::core
