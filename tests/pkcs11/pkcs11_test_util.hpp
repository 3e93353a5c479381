// Shared pieces of the token tests: capturing the "[PKCS11]" lines and crafting module files.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_diagnostics.hpp"

namespace tavrel::pkcs11::testing {

// Collects the diagnostic lines for the lifetime of the object.
class DiagnosticCapture {
public:
    DiagnosticCapture() {
        setDiagnosticSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~DiagnosticCapture() { setDiagnosticSink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string &line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tavrel::pkcs11::testing
