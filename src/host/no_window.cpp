// The desktop road of a build without the window (TAVREL_BUILD_UI=OFF): such a tavrel serves
// browsers only, so a person who starts it is told what to use instead.
#include <cstdio>

#include "host/desktop_start.hpp"

namespace tavrel::host {

int runDesktop(int &, char **, const std::vector<std::string> &, const RunMode &, const platform::DiagnosticLog &boot) {
    static constexpr const char *kMessage =
        "The window is not part of this build of Tavrel. This program answers the browser extension "
        "only; use tavrel-cli for tokens, signing and verification.";
    boot.write("desktop start refused: built without the window");
    std::fprintf(stderr, "%s\n", kMessage);
    return 1;
}

}  // namespace tavrel::host
