// `tavrel`: one program for both roads. A browser starting it for its extension gets the
// native-messaging host, which never touches a display; a person gets the desktop window.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "bridge/nmh_host.hpp"
#include "host/desktop_start.hpp"
#include "host/run_mode.hpp"
#include "platform/desktop_instance.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/nmh_stdio.hpp"
#include "platform/os/environment.hpp"
#include "platform/support_folder.hpp"
#include "platform/window_host.hpp"

using namespace tavrel;

int main(int argc, char **argv) {
    // The window, the bridge and the native-messaging host all take PINs.
    platform::os::keepMemoryOutOfDumps();
    std::vector<std::string> programAndArguments(argv, argv + argc);
    const std::vector<std::string> arguments(programAndArguments.begin() + 1, programAndArguments.end());
    const auto folder = platform::supportFolder();

    if (host::rawCommandLineRequestsNmh(host::joinCommandLine(programAndArguments))) {
        const platform::DiagnosticLog nativeBoot(folder / "native_boot.log");
        nativeBoot.write("wWinMain entered NMH mode");
        nativeBoot.write("NMH handles " + platform::standardHandlesDescription());
    } else {
        platform::attachParentConsole();
    }
    const platform::ComApartment com;

    const platform::DiagnosticLog boot(folder / "boot.log");
    boot.write("main entered args=" + host::bracketedList(arguments) +
               " pid=" + std::to_string(platform::os::processId()));
    const auto mode = host::decideRunMode(arguments);
    boot.write(std::string("launchedByBrowser=") + (mode.launchedByBrowser ? "true" : "false") +
               " hasNmhFlag=" + (mode.hasNmhFlag ? "true" : "false"));

    if (mode.nativeMessaging()) {
        boot.write("entering NMH branch");
        // A page the person has not allowed is asked about in the desktop instance, if one runs.
        const auto askDesktop = [folder](const std::string &origin) -> std::optional<bridge::ConsentDecision> {
            const auto answer = platform::askDesktopInstance(platform::desktopInstanceSocket(folder),
                                                             "consent " + origin, std::chrono::minutes(3));
            if (!answer) return std::nullopt;
            if (*answer == "once") return bridge::ConsentDecision::allowOnce;
            if (*answer == "always") return bridge::ConsentDecision::alwaysAllow;
            return bridge::ConsentDecision::refuse;
        };
        bridge::NmhHost(platform::NmhStdio::standard(), {.supportFolder = folder, .askDesktop = askDesktop}).run();
        boot.write("NMH branch returned normally");
        return 0;
    }
    return host::runDesktop(argc, argv, arguments, mode, boot);
}
