// How `tavrel` was started: by a person (the desktop road) or by a browser for its extension
// (the native-messaging road). Decided from the arguments before anything else starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrel::host {

struct RunMode {
    bool launchedByBrowser = false;  // an argument starts with a browser's origin or "--parent-window="
    bool hasNmhFlag = false;         // "--nmh" or "/nmh"
    bool startMinimized = false;     // "--minimized" or "/minimized"

    bool nativeMessaging() const { return launchedByBrowser || hasNmhFlag; }
};

// Arguments are compared whole and case-sensitively.
RunMode decideRunMode(const std::vector<std::string> &arguments);

// The window host's own test on the whole command line, program path included: a plain substring
// search, so "--nmh" inside another argument counts and "/nmh" does not.
bool rawCommandLineRequestsNmh(std::string_view commandLine);

// The command line as one text: the program path and the arguments joined with spaces.
std::string joinCommandLine(const std::vector<std::string> &programAndArguments);

// "[a, b, c]": the argument list as the boot log writes it.
std::string bracketedList(const std::vector<std::string> &arguments);

}  // namespace tavrel::host
