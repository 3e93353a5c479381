// tavrel-cli bridge [--port N]: the HTTP bridge without a window, for kiosks, servers behind a
// portal and tests. Nobody is there to ask, so it serves the allowed origins and local programs
// only, and a page must send the PIN. Runs until interrupted (SIGINT or SIGTERM).
#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>

#include "app/app_container.hpp"
#include "bridge/http_bridge.hpp"
#include "cli/commands.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::cli {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) {
    interrupted = true;
}

}  // namespace

void addBridgeCommands(CLI::App &app, CliContext &ctx) {
    auto *command = app.add_subcommand(
        "bridge", "Serve the HTTP bridge on 127.0.0.1 until interrupted (allowed origins and local programs only)");
    static int port = 0;
    command->add_option("--port", port, "The port to listen on (default 51720, or TAVREL_BRIDGE_PORT)")
        ->check(CLI::Range(1, 65535))
        ->option_text("N");
    command->callback([&ctx] {
        const int chosen = port != 0 ? port : bridge::bridgePortFromEnvironment();
        app::AppContainer container(
            {.supportFolder = platform::supportFolder(), .findDriver = &pkcs11::findFirstDriverPath});
        container.settings().loadIfNeeded();
        bridge::HttpBridge server({.port = chosen});
        if (!server.start(container)) {
            throw CommandFailed("The HTTP bridge could not listen on 127.0.0.1:" + std::to_string(chosen) +
                                ": the port is in use or not permitted.");
        }
        ctx.printLine("HTTP bridge listening on 127.0.0.1:" + std::to_string(server.port()));
        *ctx.out << std::flush;  // a script waiting for the line reads it now
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
        while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.stop();
    });
}

}  // namespace tavrel::cli
