#include "host/desktop_start.hpp"

#include <QApplication>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/app_container.hpp"
#include "app/app_state.hpp"
#include "bridge/http_bridge.hpp"
#include "host/single_instance.hpp"
#include "pkcs11/bundled_drivers.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "platform/executable_path.hpp"
#include "platform/launch_at_startup.hpp"
#include "platform/os/environment.hpp"
#include "platform/support_folder.hpp"
#include "platform/window_host.hpp"
#include "settings/settings_fields.hpp"
#include "ui/consent_prompter.hpp"
#include "ui/dialogs/browser_extension_dialog.hpp"
#include "ui/qt_bridge.hpp"
#include "ui/tavrel_app.hpp"
#include "ui/translations.hpp"
#include "ui/tray_service.hpp"

namespace tavrel::host {

int runDesktop(int &argc, char **argv, const std::vector<std::string> &arguments, const RunMode &mode,
               const platform::DiagnosticLog &boot) {
    platform::enablePerMonitorDpiAwareness();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tavrel");
    QApplication::setApplicationVersion(TAVREL_VERSION);
    QApplication::setQuitOnLastWindowClosed(false);  // closing may only hide the window

    boot.write("checking single instance");
    SingleInstance instance(SingleInstance::defaultFolder());
    const bool acquired = instance.acquireOrFocusExisting();
    boot.write(std::string("single instance acquired=") + (acquired ? "true" : "false"));
    if (!acquired) return 0;
    boot.write("proceeding to GUI startup");

    app::AppContainer container(
        {.supportFolder = platform::supportFolder(), .findDriver = &pkcs11::findFirstDriverPath});
    container.settings().loadIfNeeded();
    container.logRepository().init();
    try {
        pkcs11::BundledDrivers().ensureExtracted();
    } catch (...) {
        // A driver that cannot be unpacked is simply not offered; the start goes on.
    }
    const std::string pid = std::to_string(platform::os::processId());
    container.logState().addLog(core::LogLevel::info, "app", "Tavrel started",
                                "pid=" + pid + " args=" + bracketedList(arguments));

    const auto settings = container.settings().state();
    const bool startHidden = mode.startMinimized || settings.startMinimized;

    ui::QtTaskRunner runner;
    app::AppState state(container, runner);
    ui::Translations translations(container);

    ui::TavrelApp window(state, mode.startMinimized);

    // Web pages reach the token through the loopback bridge; the person is asked in this window
    // before a page they have not allowed may use it. A port already taken leaves the bridge off
    // (its log says why) and the window starts all the same.
    window.setBrowserExtensionOffer(
        [&window, &container] { ui::offerBrowserExtension(&window, container.settings()); });
    auto consent = std::make_shared<ui::QtConsentPrompter>(&window);
    bridge::HttpBridge httpBridge({.port = bridge::bridgePortFromEnvironment(), .prompter = consent});
    httpBridge.start(container);

    // A page that asks the browser extension for the tokens, without the person's leave yet, is
    // asked about here: the question runs on a thread of its own, as the bridge's do.
    std::mutex questionsMutex;
    std::vector<std::thread> questions;
    std::set<std::string> openOrigins;
    instance.setConsentHandler(
        [&](const std::string &origin, std::function<void(std::string)> answer, std::function<bool()> stillWanted) {
            if (!settings::isWebOrigin(origin)) {
                answer("refuse");
                return;
            }
            std::lock_guard lock(questionsMutex);
            if (!openOrigins.insert(origin).second) {  // one open question per page
                answer("busy");
                return;
            }
            questions.emplace_back([&, origin, answer = std::move(answer), stillWanted = std::move(stillWanted)] {
                const auto reply = consent->ask({origin, "/terminals", std::nullopt, false, stillWanted});
                // A grant that cannot be saved still allows this once.
                if (reply.decision == bridge::ConsentDecision::alwaysAllow) {
                    (void)bridge::grantPage(container, origin, settings::BridgeRight::terminals);
                }
                answer(reply.decision == bridge::ConsentDecision::refuse        ? "refuse"
                       : reply.decision == bridge::ConsentDecision::alwaysAllow ? "always"
                                                                                : "once");
                std::lock_guard done(questionsMutex);
                openOrigins.erase(origin);
            });
        });

    ui::TrayService tray(window, state);
    QObject::connect(&instance, &SingleInstance::showRequested, &tray, [&tray, &container] {
        tray.showWindow();
        container.logState().addLog(core::LogLevel::info, "app", "Window brought forward by a second start");
    });
    tray.initialize(
        settings.closeToTray, settings.minimizeToTray, [] { QApplication::exit(0); },
        [&state](const std::string &command) { app::handleTrayCommand(state, command); }, startHidden);
    platform::applyLaunchAtStartup(settings.launchAtStartup, "Tavrel", platform::executablePath());
    // The tray's ticks and the start at login follow the settings wherever they were changed.
    auto registered = std::make_shared<bool>(settings.launchAtStartup);
    ui::watchState(container.settings(), &tray, [&tray, registered](const settings::AppSettings &next) {
        tray.updatePreferences(next.closeToTray, next.minimizeToTray);
        if (next.launchAtStartup != *registered) {
            *registered = next.launchAtStartup;
            platform::applyLaunchAtStartup(next.launchAtStartup, "Tavrel", platform::executablePath());
        }
    });

    const int code = QApplication::exec();
    consent->shutDown();
    {
        std::vector<std::thread> asked;
        {
            std::lock_guard lock(questionsMutex);
            asked.swap(questions);
        }
        for (auto &question : asked) question.join();
    }
    httpBridge.stop();
    state.tokens.stopWatcher();
    runner.waitForDone();
    return code;
}

}  // namespace tavrel::host
