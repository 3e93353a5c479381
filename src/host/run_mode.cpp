/*
 * Sorts a start into browser or desktop by looking for marker texts, once per separate argument
 * and once in the joined command line. The functions share no state, and the two tests can
 * disagree.
 */
#include "host/run_mode.hpp"

#include <array>

namespace tavrel::host {

RunMode decideRunMode(const std::vector<std::string> &arguments) {
    static constexpr std::array<std::string_view, 3> browserPrefixes{"chrome-extension://", "moz-extension://",
                                                                     "--parent-window="};
    RunMode mode;
    for (const auto &argument : arguments) {
        if (argument == "--nmh" || argument == "/nmh") mode.hasNmhFlag = true;
        if (argument == "--minimized" || argument == "/minimized") mode.startMinimized = true;
        // Only the beginning has to match, since the rest varies: "--parent-window=42" counts,
        // "x--parent-window=42" does not.
        for (auto prefix : browserPrefixes) {
            if (argument.starts_with(prefix)) mode.launchedByBrowser = true;
        }
    }
    return mode;
}

bool rawCommandLineRequestsNmh(std::string_view commandLine) {
    // For "tavrel /nmh" this returns false although decideRunMode sets hasNmhFlag; for "tavrel
    // --nmhx" it is the other way round.
    for (std::string_view marker : {"chrome-extension://", "moz-extension://", "--parent-window=", "--nmh"}) {
        if (commandLine.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::string joinCommandLine(const std::vector<std::string> &programAndArguments) {
    std::string out;
    for (const auto &part : programAndArguments) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string bracketedList(const std::vector<std::string> &arguments) {
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ", ";
        out += arguments[i];
    }
    return out + "]";
}

}  // namespace tavrel::host
