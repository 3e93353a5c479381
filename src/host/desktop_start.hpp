// The desktop road: single instance, settings, logs, drivers, tray, start at login, window.
#pragma once

#include <string>
#include <vector>

#include "host/run_mode.hpp"
#include "platform/diagnostic_log.hpp"

namespace tavrel::host {

// Runs until the user exits; gives the process's exit code (0 also for a second start).
int runDesktop(int &argc, char **argv, const std::vector<std::string> &arguments, const RunMode &mode,
               const platform::DiagnosticLog &boot);

}  // namespace tavrel::host
