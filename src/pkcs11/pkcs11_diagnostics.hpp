// The "[PKCS11]" diagnostic lines. They go to standard error (the console, when one is attached),
// never to standard output, which may carry the native-messaging protocol. Tests replace the
// sink to read them. No PIN ever reaches these lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrel::pkcs11 {

using DiagnosticSink = std::function<void(std::string_view line)>;

// Prints "[PKCS11] " + message.
void diag(std::string_view message);

// Replaces the sink for the rest of the process (an empty function restores standard error).
void setDiagnosticSink(DiagnosticSink sink);

}  // namespace tavrel::pkcs11
