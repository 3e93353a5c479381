/*
 * Prefixes diagnostic lines and formats Cryptoki return codes as hex, 160 becoming 0xa0. One mutex
 * guards the sink and keeps lines whole, while the on/off flag is atomic and read without it.
 */
#include "pkcs11/pkcs11_diagnostics.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "pkcs11/cryptoki.hpp"

namespace tavrel::pkcs11 {
namespace {

std::mutex sinkMutex;
DiagnosticSink currentSink;
std::atomic<bool> enabled{false};

}  // namespace

std::string rvHex(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(rv));
    return text;
}

void diag(std::string_view message) {
    std::lock_guard lock(sinkMutex);
    if (!currentSink && !enabled.load(std::memory_order_relaxed)) return;
    std::string line = "[PKCS11] ";
    line += message;
    // The sink runs with the mutex held, so it must not call diag or setDiagnosticSink.
    if (currentSink) {
        currentSink(line);
        return;
    }
    std::cerr << line << '\n' << std::flush;
}

void setDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard lock(sinkMutex);
    currentSink = std::move(sink);
}

void setDiagnosticsEnabled(bool on) {
    enabled.store(on, std::memory_order_relaxed);
}

bool diagnosticsEnabled() {
    return enabled.load(std::memory_order_relaxed);
}

}  // namespace tavrel::pkcs11
