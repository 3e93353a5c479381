// The native-messaging host without the window's libraries: what `tavrel` would cost on this
// road if the desktop part were loaded only on the desktop road. bench_nmh_start compares it too.
#include "bridge/nmh_host.hpp"
#include "platform/support_folder.hpp"

int main() {
    tavrel::bridge::NmhHost(tavrel::platform::NmhStdio::standard(),
                            {.supportFolder = tavrel::platform::supportFolder()})
        .run();
    return 0;
}
