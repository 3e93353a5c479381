// The "[PKCS11]" diagnostic lines. They are for troubleshooting a driver, so nothing is written
// until the program turns them on (the showDiagnostics setting; in tavrel-cli also --verbose).
// When on, they go to standard error (the console, when one is attached), never to standard
// output, which may carry the native-messaging protocol. Tests and benchmarks install a sink of
// their own, which receives every line whether or not the lines are turned on. No PIN ever
// reaches these lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrel::pkcs11 {

using DiagnosticSink = std::function<void(std::string_view line)>;

// Writes "[PKCS11] " + message to the sink, else to standard error when the lines are on.
void diag(std::string_view message);

// Replaces the sink for the rest of the process (an empty function restores standard error).
void setDiagnosticSink(DiagnosticSink sink);

// Turns the lines on standard error on or off for the rest of the process; off at start.
void setDiagnosticsEnabled(bool enabled);
bool diagnosticsEnabled();

}  // namespace tavrel::pkcs11
