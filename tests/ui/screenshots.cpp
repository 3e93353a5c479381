// Renders every screen that exists, in each state a reviewer should see, to
// <out>/<en|tr>/<screen>-<state>.png on the offscreen platform (scripts/screenshots).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>

#include <QScrollArea>

#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "support/demo_token.hpp"
#include "support/maker_server.hpp"
#include "support/test_pki.hpp"
#include "ui/app_shell.hpp"
#include "ui/dialogs/bridge_consent_dialog.hpp"
#include "ui/dialogs/detected_drivers_dialog.hpp"
#include "ui/dialogs/pin_input_dialog.hpp"
#include "ui/screens/home_screen.hpp"
#include "ui/screens/logs_screen.hpp"
#include "ui/screens/settings_screen.hpp"
#include "ui/screens/sign_screen.hpp"
#include "ui/screens/token_list_screen.hpp"
#include "ui/screens/trust_store_screen.hpp"
#include "ui/screens/updates_screen.hpp"
#include "ui/screens/verify_screen.hpp"
#include "ui/splash_screen.hpp"
#include "ui/tavrel_app.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;

namespace {

// Runs the event loop for at least `ms` milliseconds, in passes of at most 20 ms, so that timers,
// animations and queued calls get their turn. A plain sleep would hold them back and the next grab
// would show an old picture.
void settle(int ms = 150) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Grabs any widget, whether a whole window, a lone screen or a dialog, at its present size, so
// callers resize before they save. The folder must exist already, as saving an image does not
// create it. A failed write is printed and returned, and the run goes on to the next image.
bool save(QWidget &window, const QString &folder, const QString &name) {
    settle(400);  // past the cards' colour fade
    const QString path = folder + "/" + name + ".png";
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Scrolls the page that holds `widget` until it is in view.
void scrollTo(QWidget *widget) {
    // The walk starts at the parent, so `widget` itself is never taken for the scroll area. The
    // innermost area that holds it is moved and the walk ends there; with no such ancestor nothing
    // happens.
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            // The margins are 0 across and 40 pixels up and down, which keeps the widget off the
            // very edge of the view.
            area->ensureWidgetVisible(widget, 0, 40);
            return;
        }
    }
}

// The maker's server with a trust list of one certificate and an update on offer.
struct MakerSite {
    test::PinnedTestCa pinned;
    test::TempDir dir;
    // Members are built in the order they are declared, so `dir` has to stand above `keys`, which
    // are made inside it. They go in reverse order: the server first, the folder after it.
    test::MakerKeys keys = test::makeMakerKeys(dir.path());
    test::LocalMakerServer server;

    MakerSite() {
        // One set of bytes serves twice: as the download behind the list's link and as the input
        // of the fingerprint in the list. Both follow when the certificate changes, so they cannot
        // drift apart.
        const auto ca = test::serverPkiCertificate("ca");
        server.put("/ca.der", std::string(ca.begin(), ca.end()));
        // The link in this entry is made from the running server, so the list can only be built
        // once `server` exists, and it differs with the address the server has.
        const nlohmann::json list = {
            {"certificates",
             nlohmann::json::array(
                 {{{"id", 1},
                   {"name", "Tavrel Test Root CA"},
                   {"fileName", "root.der"},
                   {"fingerprint", crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, ca))},
                   {"subject", "CN=Tavrel Test CA,O=Tavrel,C=TR"},
                   {"notAfter", "2036-05-01T00:00:00Z"},
                   {"url", server.url("/ca.der")}}})}};
        // The list is signed through the command line tool with this site's own keys, and what the
        // tool returns is served as it is. An entry has to be edited before this call, as a later
        // edit would not be in the served text.
        server.put("/trusted-certificates.php", test::signWithCli(TAVREL_CLI, list, keys, dir.path()).dump());
        // The offered version is 9.1.0 and its size 5 * 1024 * 1024 = 5242880. The two update
        // screens in `main` both read this one answer, one of them as version 1.2.0 and the other
        // as 9.1.0.
        server.put("/updates.php",
                   test::signWithCli(TAVREL_CLI,
                                     {{"available", true},
                                      {"latest", "9.1.0"},
                                      {"size", 5 * 1024 * 1024},
                                      {"releaseNotes", "Faster PDF signing; Turkish names in the chain view."},
                                      {"forceUpdate", true}},
                                     keys, dir.path())
                       .dump());
    }
    // Gives the trust and update services the keys that belong to the ones the constructor signed
    // with, so they must come from the same `MakerSite` as the host they are used with.
    net::ManifestKeys manifestKeys() const { return {keys.hmacKey, keys.publicKeyRaw}; }
};

// One row for each picture of the home screen: which provider to configure, with which module, and
// whether a certificate is selected before the grab.
struct HomeCase {
    // Goes into the file name, so "mock" gives home-mock.png; two rows with the same text would
    // overwrite each other.
    const char *state;
    core::ProviderType provider;
    // A function instead of a value, so the demo token is asked for only when its row is reached,
    // not while the table is built.
    std::function<std::optional<std::string>()> module;
    bool certificates;
};

}  // namespace

// Takes the output folder as its first argument, or uses build/screenshots under the working
// directory. It runs through the whole set once for each language and returns 1 if even one image
// could not be written.
int main(int argc, char **argv) {
    QApplication application(argc, argv);
    // Set before the first window is built, so that code reading the version from the application
    // finds it there from the start.
    QApplication::setApplicationVersion(TAVREL_VERSION);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
    const HomeCase homes[] = {
        {"mock", core::ProviderType::mock, [] { return std::nullopt; }, true},
        {"demo-token", core::ProviderType::native, [] { return std::optional(test::demoToken().module); }, false},
        {"not-configured", core::ProviderType::native, [] { return std::nullopt; }, false},
        {"token-error", core::ProviderType::native,
         [] { return std::optional<std::string>("/opt/missing/libvendor-p11.so"); }, false},
    };
    // Each later line has the form `save(...) && ok`, with the call on the left. Written the other
    // way round, the first failure would short-circuit the rest and no further image would be
    // taken.
    bool ok = true;
    // The language code is both the setting given to the fixtures and the name of the folder, and
    // every fixture is built anew for each language.
    for (const char *language : {"en", "tr"}) {
        const QString folder = out + "/" + language;
        // Creates the parent folders too and accepts one that is already there. If it cannot be
        // made, the saves into it fail and show up in the exit code.
        QDir().mkpath(folder);
        for (const auto &home : homes) {
            // A fresh fixture for each row keeps the provider and selection of one picture out of
            // the next. The window is declared after it and so is destroyed first, while the state
            // it refers to still exists.
            test::UiFixture f;
            f.configure(home.provider, home.module(), language);
            settle();
            // The second argument is true wherever a picture goes straight to a screen; the splash
            // picture at the end of the loop passes false.
            ui::TavrelApp window(*f.state, true);
            window.resize(1200, 800);
            window.show();
            settle(300);
            if (home.certificates) {
                // The first certificate is read right after the load, with no wait between, so the
                // load has to be finished when the call returns. If the list were empty, `at(0)`
                // would throw and end the run.
                f.state->certificates.loadCertificates("mock-token-001");
                f.state->certificates.selectCertificate(f.state->certificates.state().certificates.at(0));
            }
            ok = save(window, folder, QStringLiteral("home-%1").arg(home.state)) && ok;
        }
        {
            // The sign screen from empty to signed and failed, with the simulated token.
            test::UiFixture s;
            s.configure(core::ProviderType::mock, std::nullopt, language);
            ui::TavrelApp window(*s.state, true);
            window.resize(1200, 800);
            window.show();
            s.state->selectedScreen.select(static_cast<int>(app::Screen::sign));
            ok = save(window, folder, "sign-empty") && ok;
            s.state->certificates.loadCertificates("mock-token-001");
            s.state->certificates.selectCertificate(s.state->certificates.state().certificates.at(0));
            const auto document = s.folder.path() / "Sozlesme 2026-12.pdf";
            // The stream is a temporary, so it is closed at the end of this statement and the text
            // is on disk before the screen is given the path.
            std::ofstream(document) << "%PDF-1.4\n";
            // An unchecked cast: it holds only as long as the screen registered under
            // `Screen::sign` really is a `SignScreen`. The same goes for the other casts of this
            // kind below.
            auto *screen = static_cast<ui::SignScreen *>(window.shell()->screenAt(static_cast<int>(app::Screen::sign)));
            screen->chooseFile(QString::fromStdString(document.string()));
            s.state->signing.setSignatureLevel(core::SignatureLevel::baseline_t);
            ok = save(window, folder, "sign-file-chosen") && ok;
            app::StampChoice stamp;
            stamp.shown = true;
            stamp.page = 2;
            stamp.corner = app::StampCorner::topRight;
            stamp.imagePath = (s.folder.path() / "Kaşe ve imza.png").string();
            // The stamp is only shown as a choice in this picture. It is replaced by a default one
            // before anything is signed, so the success and error pictures are taken without it.
            s.state->signing.setStamp(stamp);
            ok = save(window, folder, "sign-visible") && ok;
            s.state->signing.setStamp({});
            // Replaces the question for the PIN, as a modal dialog would wait for a person and the
            // run would stop there.
            screen->askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("1234")); };
            screen->startSigning();
            ok = save(window, folder, "sign-success") && ok;
            // Only the PIN differs from the run before: 1234 leads to the success picture and 0000
            // to the error one, with the same file and certificate.
            screen->askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("0000")); };
            screen->startSigning();
            ok = save(window, folder, "sign-error") && ok;
            // Three files at once, one of which has gone before the signing.
            QStringList files;
            // Each file gets its own name as its content, so the three differ.
            for (const char *name : {"Teklif A.txt", "Teklif B.txt", "Teklif C.txt"}) {
                const auto path = s.folder.path() / name;
                std::ofstream(path) << name;
                files << QString::fromStdString(path.string());
            }
            screen->chooseFiles(files);
            ok = save(window, folder, "sign-batch-chosen") && ok;
            // Removed after the choice and before the signing, so the batch starts with three
            // entries, of which two can still be read. Removing it earlier would test the choosing
            // instead.
            std::filesystem::remove(s.folder.path() / "Teklif B.txt");
            // The last answer was 0000, so the right PIN has to be put back, or the missing file
            // would not be the only reason for a failure.
            screen->askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("1234")); };
            screen->startSigning();
            ok = save(window, folder, "sign-batch-done") && ok;
        }
        {
            // A signing under way: the simulated token takes its time on a worker thread.
            test::UiFixture s(true, std::chrono::milliseconds(3000));
            s.configure(core::ProviderType::mock, std::nullopt, language);
            ui::TavrelApp window(*s.state, true);
            window.resize(1200, 800);
            window.show();
            s.state->selectedScreen.select(static_cast<int>(app::Screen::sign));
            s.state->certificates.loadCertificates("mock-token-001");
            // Here the simulated token is slow and the list arrives later, so it is polled: up to
            // 80 rounds of 100 ms, about 8 seconds, ending as soon as a certificate is there.
            for (int i = 0; i < 80 && s.state->certificates.state().certificates.empty(); ++i) settle(100);
            // With no certificate after the wait the picture is still taken, whereas `at(0)` on an
            // empty list would throw.
            if (!s.state->certificates.state().certificates.empty()) {
                s.state->certificates.selectCertificate(s.state->certificates.state().certificates.at(0));
            }
            const auto document = s.folder.path() / "Sozlesme 2026-12.pdf";
            std::ofstream(document) << "%PDF-1.4\n";
            auto *screen = static_cast<ui::SignScreen *>(window.shell()->screenAt(static_cast<int>(app::Screen::sign)));
            screen->chooseFile(QString::fromStdString(document.string()));
            screen->askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("1234")); };
            screen->startSigning();
            // These 400 ms and the 400 ms inside `save` put the grab about 800 ms after the start,
            // well within the 3000 ms the token is given.
            settle(400);
            ok = save(window, folder, "sign-signing") && ok;
            // Lets the signing end before the window and the fixture are destroyed: about 800 ms
            // have passed, and 3500 more make 4300, beyond the token's 3000.
            settle(3500);
        }
        {
            // The tokens screen before and after a login, then the certificates of the token.
            test::UiFixture t;
            t.configure(core::ProviderType::native, test::demoToken().module, language);
            ui::TavrelApp window(*t.state, true);
            window.resize(1200, 800);
            window.show();
            t.state->selectedScreen.select(static_cast<int>(app::Screen::tokens));
            settle(1000);
            ok = save(window, folder, "tokens-demo-token") && ok;
            auto *tokens =
                static_cast<ui::TokenListScreen *>(window.shell()->screenAt(static_cast<int>(app::Screen::tokens)));
            tokens->askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("1234")); };
            // Looks the token up in the current list on every call and returns a copy, so nothing
            // here points into a list that a login or a reload may replace.
            const auto demo = [&t]() -> std::optional<core::TokenInfo> {
                for (const auto &token : t.state->tokens.state().tokens) {
                    if (token.label == "Tavrel Demo") return token;
                }
                return std::nullopt;
            };
            // Without the demo token the login is skipped and the picture is taken all the same,
            // so a missing token shows in the image and not in the exit code.
            if (demo()) tokens->login(*demo());
            settle(1500);
            ok = save(window, folder, "tokens-logged-in") && ok;
            // Asked for again after the login, so the token selected is the one the list holds now
            // and not a copy from before.
            if (demo()) t.state->tokens.selectToken(*demo());
            t.state->selectedScreen.select(static_cast<int>(app::Screen::certificates));
            settle(1000);
            ok = save(window, folder, "certificates-token") && ok;
        }
        {
            // The verify screen: empty, a changed document, a PDF signed twice by the demo token.
            test::UiFixture v;
            v.configure(core::ProviderType::native, test::demoToken().module, language);
            ui::TavrelApp window(*v.state, true);
            window.resize(1200, 800);
            window.show();
            v.state->selectedScreen.select(static_cast<int>(app::Screen::verify));
            ok = save(window, folder, "verify-empty") && ok;
            const auto terms = (v.folder.path() / "terms.txt").string();
            std::ofstream(terms) << "Payment within 30 days.\n";
            // Returns the path of the signature file, made over the text that says 30 days.
            const auto detached = v.signWithDemoToken(terms, core::SignatureType::cades);
            // Opening the file again empties it first, so 30 becomes 90 under a signature that
            // covers the old text. The signing has to come before this line.
            std::ofstream(terms) << "Payment within 90 days.\n";
            v.state->verification.setOriginalFile(terms);
            v.state->verification.setSignatureFile(detached);
            v.state->verification.verify();
            ok = save(window, folder, "verify-invalid") && ok;
            const auto pdf = v.folder.path() / "report.pdf";
            // The sample is copied because signing works on files beside the original, and the
            // test data should stay as it is. The fixture's folder is new, so the copy meets no
            // file of that name.
            std::filesystem::copy_file(std::filesystem::path(TAVREL_TEST_DATA) / "pdf" / "classic-pdftex.pdf", pdf);
            // The inner call signs the copy and returns the path of its result, which the outer
            // call signs again; `twice` therefore carries both signatures.
            const auto twice = v.signWithDemoToken(v.signWithDemoToken(pdf.string(), core::SignatureType::pades),
                                                   core::SignatureType::pades);
            // Drops the detached signature set for the text file, as a PDF brings its own
            // signatures and only the original is set for it.
            v.state->verification.reset();
            v.state->verification.setOriginalFile(twice);
            v.state->verification.verify();
            ok = save(window, folder, "verify-two-signatures") && ok;
            // A signer whose CA nobody here trusts: indeterminate, with the reasons as warnings.
            const auto offer = (v.folder.path() / "offer.txt").string();
            std::ofstream(offer) << "Offer valid until 31 December.\n";
            const auto &pki = test::TestPki::shared();
            // The openssl tool makes a detached signature by default, and `-binary` keeps it from
            // converting line ends, so it covers the exact bytes of the file. The intermediate
            // certificate is put in as well.
            test::runProcess({"openssl", "cms", "-sign", "-binary", "-in", offer, "-signer",
                              pki.get("p256").pemFile.string(), "-inkey", pki.get("p256").keyFile.string(), "-certfile",
                              pki.get("inter").pemFile.string(), "-outform", "DER", "-out", offer + ".p7s"});
            v.state->verification.reset();
            v.state->verification.setOriginalFile(offer);
            v.state->verification.setSignatureFile(offer + ".p7s");
            v.state->verification.verify();
            ok = save(window, folder, "verify-indeterminate") && ok;
        }
        {
            // Settings (top and the browser bridge with its check banner), the drivers dialog,
            // then the trust store and updates screens over the local maker server.
            test::UiFixture g;
            g.configure(core::ProviderType::native, test::demoToken().module, language);
            // Works on a copy of the settings and hands it back whole, so the fields not named
            // here keep their values. It is stored before the window is built, which therefore
            // opens with these entries.
            auto settings = g.container->settings().state();
            settings.timestampServerUrl = "https://freetsa.org/tsr";
            settings.bridgeAllowedOrigins = "https://portal.example.com.tr,http://localhost:8080";
            // Entries are divided by commas, and each one is the kind of grant, a space and the
            // origin it was given to.
            settings.bridgeGrants = "terminals https://shop.example.com.tr,sign https://e-belge.example.com.tr";
            settings.nmhExtensionIds = "abcdefghijklmnopabcdefghijklmnop";
            g.container->settings().update(settings);
            // Declared ahead of the screens that fetch from it, so its server is still running
            // when they are destroyed.
            MakerSite maker;
            ui::TavrelApp window(*g.state, true);
            window.resize(1200, 800);
            window.show();
            g.state->selectedScreen.select(static_cast<int>(app::Screen::settings));
            ok = save(window, folder, "settings-top") && ok;
            auto *screen =
                static_cast<ui::SettingsScreen *>(window.shell()->screenAt(static_cast<int>(app::Screen::settings)));
            scrollTo(screen->checkBanner());
            ok = save(window, folder, "settings-browser-bridge") && ok;
            scrollTo(screen->revokeGrantButton());
            ok = save(window, folder, "settings-bridge-grants") && ok;
            scrollTo(screen->serverHostField());
            ok = save(window, folder, "settings-advanced") && ok;

            // Built on its own and not taken from the window's shell, as this one needs the local
            // server's host and keys.
            ui::TrustStoreScreen trust(std::make_shared<trust::TrustStoreService>(
                maker.server.host(), g.folder / "trusted", maker.manifestKeys()));
            trust.resize(1096, 800);
            trust.show();
            settle(3000);
            ok = save(trust, folder, "trust-store") && ok;
            // Has a folder of its own, so it cannot show anything the first trust screen has
            // stored.
            ui::TrustStoreScreen refused(std::make_shared<trust::TrustStoreService>(
                maker.server.host(), g.folder / "trusted-elsewhere", net::ManifestKeys{std::string(64, '0'), {}}));
            refused.resize(1096, 800);
            refused.show();
            settle(3000);
            ok = save(refused, folder, "trust-store-error") && ok;

            // Both places lie inside the fixture's folder, so an installed copy of the program is
            // not touched.
            const update::UpdateLocations locations{g.folder / "update-staging", g.folder / "install" / "tavrel"};
            ui::UpdatesScreen updates(
                std::make_shared<update::UpdateService>(maker.server.host(), "1.2.0", locations, maker.manifestKeys()),
                g.container->logState(), [] {});
            updates.resize(1096, 800);
            updates.show();
            settle(3000);
            ok = save(updates, folder, "updates-available") && ok;
            // The server gives the same answer as before; only the version passed in differs. As
            // 9.1.0 equals the latest on offer, this is the picture with nothing to install.
            ui::UpdatesScreen current(
                std::make_shared<update::UpdateService>(maker.server.host(), "9.1.0", locations, maker.manifestKeys()),
                g.container->logState(), [] {});
            current.resize(1096, 800);
            current.show();
            settle(3000);
            ok = save(current, folder, "updates-up-to-date") && ok;

            // The second row describes a driver that cannot be loaded, an x86 library in an x86-64
            // program, so both kinds of row are in the picture.
            ui::DetectedDriversDialog drivers({{"SoftHSM2", test::demoToken().module, true, "", ""},
                                               {"AKIS", "/opt/akis/x86/libakisp11.so", false, "x86", "x86-64"}});
            // Shown and not executed: `exec` would run its own loop until the dialog is closed,
            // and the grab would never be reached.
            drivers.show();
            ok = save(drivers, folder, "dialog-detected-drivers") && ok;
        }
        {
            // The logs screen with entries of every level, then empty after deletion.
            test::UiFixture l;
            l.configure(core::ProviderType::mock, std::nullopt, language);
            // The store of the log entries is set up before the first entry is added.
            l.container->logRepository().init();
            auto &log = l.container->logState();
            log.addLog(core::LogLevel::info, "app", "Tavrel started", "pid=4242");
            log.addLog(core::LogLevel::debug, "pkcs11", "Module loaded: /usr/lib/softhsm/libsofthsm2.so");
            log.addLog(core::LogLevel::info, "tokens", "Logged in: Tavrel Demo");
            log.addLog(core::LogLevel::warning, "signing", "Timestamp server answered slowly");
            log.addLog(core::LogLevel::error, "updates", "Update check failed", "Exception: HTTP 500: maintenance");
            // The escapes stand for ö and ş, so the entry shows Turkish letters whatever encoding
            // the source is read in.
            log.addLog(core::LogLevel::info, "signing", "Signed: S\u00F6zle\u015Fme 2026-12.pdf");
            ui::TavrelApp window(*l.state, true);
            window.resize(1200, 800);
            window.show();
            l.state->selectedScreen.select(static_cast<int>(app::Screen::logs));
            ok = save(window, folder, "logs-entries") && ok;
            auto *logs = static_cast<ui::LogsScreen *>(window.shell()->screenAt(static_cast<int>(app::Screen::logs)));
            // Answers the question before deletion with yes, which spares the run a dialog that
            // nobody would close.
            logs->confirmClear = [] { return true; };
            logs->clearLogs();
            ok = save(window, folder, "logs-empty") && ok;
        }
        test::UiFixture f;
        f.configure(core::ProviderType::mock, std::nullopt, language);
        settle();
        // With false the window starts behind its splash, which is the subject of this picture.
        ui::TavrelApp window(*f.state, false);
        window.resize(1200, 800);
        window.show();
        // Brings the animation to its end, so the picture does not depend on how far it had come
        // when the grab was made.
        window.splash()->finishAnimation();
        ok = save(window, folder, "splash-shown") && ok;

        // The dialogs are grabbed on their own: offscreen, a dialog is a window of its own.
        ui::PinInputDialog pin(qtTrId("enterCardPinTitle"), qtTrId("enterPinFor").arg("SoftHSM project", "SoftHSM v2"));
        pin.field()->setText("123456");
        pin.show();
        ok = save(pin, folder, "dialog-pin") && ok;
        ui::BridgeConsentDialog consent("https://portal.example.com.tr", "sozlesme-2026-12.pdf", true);
        consent.show();
        ok = save(consent, folder, "dialog-bridge-consent") && ok;
    }
    return ok ? 0 : 1;
}
