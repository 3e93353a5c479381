#include "pkcs11/pkcs11_diagnostics.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>

#include "pkcs11/cryptoki.hpp"

namespace tavrel::pkcs11 {
namespace {

std::mutex sinkMutex;
DiagnosticSink currentSink;

}  // namespace

std::string rvHex(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(rv));
    return text;
}

void diag(std::string_view message) {
    std::string line = "[PKCS11] ";
    line += message;
    std::lock_guard lock(sinkMutex);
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

}  // namespace tavrel::pkcs11
