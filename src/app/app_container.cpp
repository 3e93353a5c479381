/*
 * Builds the application's settings, logs and providers, and hands out token, certificate, signing
 * and locale objects that are made on first request and then cached. Each getter reads the current
 * settings to choose between the real PKCS#11 token and the mock one. A settings change empties
 * these caches through a listener, so the next request builds from the new values. In native mode
 * the token, certificate and signing providers share one PKCS#11 instance, and mutex_ guards the
 * cached pointers.
 */
#include "app/app_container.hpp"

#include "pkcs11/mock_token_provider.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/driver_locations.hpp"
#include "signing/mock_signing_provider.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "trust/user_anchor_store.hpp"

namespace tavrel::app {

namespace {

// A delay of 0 ms gives a sleeper that returns at once, so mock calls do not wait; 1 ms or more
// gives the real one.
pkcs11::Sleeper sleeperFor(std::chrono::milliseconds delay) {
    if (delay.count() > 0) return pkcs11::realSleeper();
    return [](std::chrono::milliseconds) {};
}

}  // namespace

AppContainer::AppContainer(Options options) : options_(std::move(options)) {
    const auto folder = options_.supportFolder;
    auto diagnostic = [log = platform::DiagnosticLog(folder / "boot.log")](std::string_view m) { log.write(m); };
    settingsRepository_ = std::make_unique<settings::SharedPrefsSettingsRepository>(
        settings::KeyValueFile(folder / "settings.json", diagnostic, *options_.clock));
    settings_ = std::make_unique<settings::SettingsNotifier>(*settingsRepository_, options_.findDriver);
    logRepository_ = std::make_unique<logs::FileLogRepository>(folder / "logs", *options_.clock);
    logState_ = std::make_unique<logs::LogNotifier>(*logRepository_);
    // Registered last, once the objects above exist; the callback captures this, so the destructor
    // has to remove it.
    settingsListener_ = settings_->addListener([this](const settings::AppSettings &next) { onSettingsChanged(next); });
}

AppContainer::~AppContainer() {
    // The listener goes first, so that no settings change calls into a container being torn down.
    settings_->removeListener(settingsListener_);
    std::lock_guard lock(mutex_);
    if (pkcs11_) pkcs11_->dispose();
}

void AppContainer::onSettingsChanged(const settings::AppSettings &next) {
    std::shared_ptr<pkcs11::Pkcs11TokenProvider> retired;
    {
        std::lock_guard lock(mutex_);
        // builtForPath_ is empty until an instance has been made, so a change before that retires
        // nothing. Going from "a.so" to "b.so" retires the instance, while changing only the
        // timestamp server keeps it.
        if (builtForPath_ && *builtForPath_ != next.pkcs11LibraryPath) {
            retired = std::move(pkcs11_);
            builtForPath_.reset();
        }
        // Every settings change gives new token, certificate and signing providers; for the real
        // token they wrap the same PKCS#11 instance unless its path changed.
        tokens_.reset();
        certificates_.reset();
        signing_.reset();
        locale_.reset();
    }
    // Disposed after the lock is released, so other threads can use the getters meanwhile. A
    // caller still holding the old pointer keeps the object alive, but disposed.
    if (retired) retired->dispose();
}

// Takes mutex_ itself, so the getters call it before they lock; a plain std::mutex must not be
// locked twice by one thread.
std::shared_ptr<pkcs11::Pkcs11TokenProvider> AppContainer::pkcs11ProviderInstance() {
    const auto path = settings_->state().pkcs11LibraryPath;
    std::lock_guard lock(mutex_);
    if (!pkcs11_) {
        pkcs11_ = std::make_shared<pkcs11::Pkcs11TokenProvider>(path);
        builtForPath_ = path;
    }
    return pkcs11_;
}

std::shared_ptr<core::TokenProvider> AppContainer::tokenProvider() {
    const bool native = settings_->state().providerType == core::ProviderType::native;
    auto instance = native ? pkcs11ProviderInstance() : nullptr;
    std::lock_guard lock(mutex_);
    if (!tokens_) {
        tokens_ = native ? std::static_pointer_cast<core::TokenProvider>(instance)
                         : std::make_shared<pkcs11::MockTokenProvider>(sleeperFor(options_.mockDelay));
    }
    return tokens_;
}

std::shared_ptr<core::CertificateProvider> AppContainer::certificateProvider() {
    const bool native = settings_->state().providerType == core::ProviderType::native;
    auto instance = native ? pkcs11ProviderInstance() : nullptr;
    std::lock_guard lock(mutex_);
    if (!certificates_) {
        certificates_ =
            native ? std::static_pointer_cast<core::CertificateProvider>(instance)
                   : std::make_shared<pkcs11::MockCertificateProvider>(*options_.clock, sleeperFor(options_.mockDelay));
    }
    return certificates_;
}

std::shared_ptr<core::SigningProvider> AppContainer::signingProvider() {
    const auto s = settings_->state();
    const bool native = s.providerType == core::ProviderType::native;
    auto instance = native ? pkcs11ProviderInstance() : nullptr;
    std::lock_guard lock(mutex_);
    if (!signing_) {
        if (native) {
            // These settings are read once, at construction, which is why a settings change has to
            // drop signing_. An unset output directory becomes an empty path.
            signing_ = std::make_shared<signing::Pkcs11SigningProvider>(
                instance,
                // A timestamp that arrives without its signer's certificate is checked against the anchors (shipped and
                // added).
                signing::TimestampSettings{s.timestampServerUrl, s.timestampUsername,
                                           signing::TimestampSettings::secret(s.timestampPassword),
                                           &trust::trustedAnchors},
                *options_.clock, platform::pathFromUtf8(s.outputDirectory.value_or("")));
        } else {
            signing_ = std::make_shared<signing::MockSigningProvider>(options_.mockDelay, *options_.clock);
        }
    }
    return signing_;
}

std::shared_ptr<settings::LocaleNotifier> AppContainer::locale() {
    const auto s = settings_->state();
    std::lock_guard lock(mutex_);
    if (!locale_) locale_ = std::make_shared<settings::LocaleNotifier>(s);
    return locale_;
}

int AppContainer::selectedScreen() const {
    std::lock_guard lock(mutex_);
    return selectedScreen_;
}

void AppContainer::setSelectedScreen(int screen) {
    std::lock_guard lock(mutex_);
    selectedScreen_ = screen;
}

void AppContainer::hardResetPkcs11() {
    try {
        pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();
    } catch (...) {
    }
    // Reached even if the disposal above threw, so the next request starts with a new instance.
    std::lock_guard lock(mutex_);
    pkcs11_.reset();
    builtForPath_.reset();
    tokens_.reset();
    certificates_.reset();
    signing_.reset();
}

}  // namespace tavrel::app
