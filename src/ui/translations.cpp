/*
 * Keeps the installed translators and the default locale in step with the language chosen in the
 * settings. Two kinds of listener feed it: one on the settings, which looks for a replaced locale
 * holder, and one on each holder seen, which reports a new language code. Both post their work to
 * this object's event loop, where follow() and apply() run. The code applied last is remembered,
 * so repeated notifications cost next to nothing. The list of text keys at the end is separate and
 * takes no part in switching.
 */
#include "ui/translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <QPointer>

namespace tavrel::ui {

// Applies the current language before returning, so widgets built afterwards already get
// translated texts; from then on changes arrive through the event loop. The container is held by
// reference and used again in the destructor, so it has to outlive this object.
Translations::Translations(app::AppContainer &container, QObject *parent) : QObject(parent), container_(container) {
    follow();
    // The locale holder is rebuilt with every settings change; keep listening to the current one.
    settingsListener_ = container_.settings().addListener([self = QPointer<Translations>(this)](const auto &) {
        // Queued, so follow() runs after the settings have finished notifying, on the thread this
        // object belongs to, and not in the middle of the listener's call. That matters because
        // follow() may register a further listener and swap translators.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                // The object may be destroyed between posting and running, so the guarded pointer
                // is tested at the moment of use.
                if (self) self->follow();
            },
            Qt::QueuedConnection);
    });
}

// Takes back the registration on the settings and the one on every holder followed so far, not
// just the latest. The translators need no line here: a QTranslator uninstalls itself when it is
// destroyed.
Translations::~Translations() {
    container_.settings().removeListener(settingsListener_);
    for (const auto &[locale, id] : watched_) locale->removeListener(id);
}

// Moves on to the container's current locale holder, if it is a new one, and applies its language.
// Comparing with the last holder avoids a second listener on the same one: if two settings changes
// are queued before the event loop runs, both calls see the newest holder, and only the first
// registers.
void Translations::follow() {
    auto current = container_.locale();
    if (current != locale_) {
        locale_ = current;
        const auto id = current->addListener([self = QPointer<Translations>(this)](const std::string &code) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, code] {
                    if (self) self->apply(QString::fromStdString(code));
                },
                Qt::QueuedConnection);
        });
        // Holder and id are kept as a pair because an id means something only to the holder that
        // issued it. The list grows by one entry per new holder and is worked off in the
        // destructor.
        watched_.emplace_back(current, id);
    }
    // Reads the language directly and does not wait for a notification, since a new holder may
    // already carry a different one. With an unchanged language apply() returns at once.
    apply(QString::fromStdString(locale_->state()));
}

// Loads the program's own table from the Qt resources into the given translator without installing
// it. The code is narrowed here too, so a raw one can be passed: "tr" loads tavrel_tr.qm, while
// "de", "TR" or an empty code load tavrel_en.qm. Returns false if the table can't be loaded.
bool Translations::loadTable(QTranslator &translator, const QString &languageCode) {
    const QString code = languageCode == QLatin1String("tr") ? QStringLiteral("tr") : QStringLiteral("en");
    return translator.load(QStringLiteral(":/i18n/tavrel_%1.qm").arg(code));
}

bool Translations::apply(const QString &languageCode) {
    // Narrowed before the comparison below, so going from "en" to "de" counts as no change and
    // leaves the translators alone.
    const QString code = languageCode == QLatin1String("tr") ? QStringLiteral("tr") : QStringLiteral("en");
    if (code == code_) return true;
    // Both come out before either is loaded again, because load() discards a translator's previous
    // contents. On a switch from Turkish to English this is also what removes Qt's Turkish texts,
    // as no Qt catalogue is installed for English: Qt's built-in texts are English already.
    QCoreApplication::removeTranslator(&translator_);
    QCoreApplication::removeTranslator(&qtTranslator_);
    const bool loaded = loadTable(translator_, code);
    if (loaded) QCoreApplication::installTranslator(&translator_);
    // Qt's own dialogs: the catalogue shipped beside the program, else the system's Qt one.
    if (code != QLatin1String("en")) {
        const QString name = QStringLiteral("qtbase_") + code;
        // The second place is tried only if the first fails. For Turkish the name is "qtbase_tr",
        // looked up in the translations folder next to the executable and then in Qt's own. If
        // neither has it, the program's texts are still translated and Qt's dialogs stay English.
        if (qtTranslator_.load(name, QCoreApplication::applicationDirPath() + QStringLiteral("/translations")) ||
            qtTranslator_.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(&qtTranslator_);
        }
    }
    code_ = code;
    // Dates and numbers follow the language too (month names on the verify screen).
    QLocale::setDefault(QLocale(code == QLatin1String("tr") ? QLocale::Turkish : QLocale::English));
    // Speaks for the program's own table alone; a Qt catalogue that was not found does not turn
    // the result to false.
    return loaded;
}

// Lists the text keys by name, for code that needs to walk through them. The vector is built on
// the first call and lives until the program ends, so the reference and the pointers to the
// literals may be kept.
const std::vector<const char *> &Translations::keys() {
    // Plain strings that the compiler can't compare with the tables or with their uses, so a key
    // that is added, renamed or removed has to be changed here by hand. The order is not
    // alphabetical throughout ("welcome" is followed by "anchoredTo"), so a binary search would
    // miss entries. Keys starting with "level_" and "reason_" keep the spelling of the identifier
    // after the prefix, as in "reason_HASH_FAILURE"; its case and underscores are part of the key.
    static const std::vector<const char *> all{
        "activeProvider", "addCertFilesHint", "appTagline", "browseTooltip", "browserExtensionAutoInstallNote",
        "browserExtensionBrowserMissing", "browserExtensionDialogSubtitle", "browserExtensionDialogTitle",
        "browserExtensionDontAskAgain", "browserExtensionInstall", "browserExtensionOpenSafariSettings",
        "browserExtensionSkip", "browserExtensionStatusInstalled", "browserExtensionStatusMissing", "caBadge",
        "certAlgorithm", "certIssuer", "certKeyUsage", "certSearchHint", "certSubject", "certThumbprint",
        "certValidFrom", "certValidTo", "certificateChainHeader", "certificateStatusHeader", "certificatesSubtitle",
        "chainIncomplete", "checkCertificateTrusted", "checkSignatureIntegrity", "checkTimestamped", "clearCredentials",
        "commonCancel", "commonClose", "commonConnected", "commonDisconnected", "commonError", "commonRefresh",
        "commonReset", "commonRetry", "commonSave", "commonUninstall", "confirmButton", "confirmExitMessage",
        "confirmExitNo", "confirmExitTitle", "confirmExitYes", "detectedDrivers", "detectedTokens",
        "enterCardPinSubtitle", "enterCardPinTitle", "errorLoadingCerts", "errorsHeader", "expiredLabel",
        "extensionIdsHint", "extensionIdsLabel", "failShort", "fileLabel", "getStartedLabel", "goToCertificatesTab",
        "goTokensTabLoginFirst", "goTokensTabMock", "guideStep1Body", "guideStep1Title", "guideStep2Body",
        "guideStep2Title", "guideStep3Body", "guideStep3Title", "guideStep4Body", "guideStep4Title", "hardwareToken",
        "hashAlgorithmLabel", "hidePassword", "incompatibleDriverWarningTitle", "insertCardLoginFirst",
        "insertSmartCardHint", "loadingTrustedCerts", "loginThenRefresh", "logsAllLevels", "logsAllLevelsLabel",
        "logsClearConfirmBody", "logsClearConfirmTitle", "logsDelete", "logsExport", "logsExported", "logsNoEntries",
        "logsNoEntriesSubtitle", "logsOpenFolder", "logsStoragePath", "logsTitle", "mockProviderRadioSubtitle",
        "mockProviderSubtitle", "mockProviderTitle", "nativeProviderRadioSubtitle", "nativeProviderSubtitle",
        "nativeProviderTitle", "navCertificates", "navHome", "navLogs", "navSettings", "navSign", "navTokens",
        "navVerify", "noCertificatesLoaded", "noMockTokenLoaded", "noPkcs11DriversFound", "noResults", "noShort",
        "noTokenCerts", "noTokenConnected", "noTokensDetected", "noTokensSubtitleMock", "noTokensSubtitleNative",
        "noTokensTitle", "noTrustedCerts", "notYetValidLabel", "okShort", "passwordLabel", "pinLabel",
        "pkcs11LibraryHeader", "pkcs11NotConfigured", "pkcs11NotConfiguredSubtitle", "pkcs11NotConfiguredTitle",
        "pkcs11PathHint", "pkcs11PathLabel", "pkcs11SelectHint", "providerMock", "providerNative", "providerStatus",
        "qualifiedCertificate", "quickGuide", "scanAgain", "scanForTokens", "scanningForTokens", "scanningLabel",
        "serialNumber", "settingsAdvanced", "settingsAutoDetect", "settingsBrowseTitle", "settingsBrowserBridge",
        "settingsBrowserBridgeHint", "settingsCheckBrowserExtensions", "settingsCheckBrowserExtensionsHint",
        "settingsCloseToTray", "settingsCloseToTrayHint", "settingsInstallUpdate", "settingsLanguage",
        "settingsLanguageEnglish", "settingsLanguageTurkish", "settingsLaunchAtStartup", "settingsLaunchAtStartupHint",
        "settingsMinimizeToTray", "settingsMinimizeToTrayHint", "settingsNoBrowsersDetected", "settingsPkcs11",
        "settingsProvider", "settingsSaved", "settingsShowDiagnostics", "settingsSignatureDefaults",
        "settingsStartMinimized", "settingsStartMinimizedHint", "settingsSubtitle", "settingsTrayAndStartup",
        "settingsTsa", "settingsTsaAuth", "settingsTsaCredsHint", "settingsTsaRequiredHint", "showPassword",
        "signChangeFile", "signFileTypeHint", "signGoSelectCert", "signNoCertSelected", "signReasonHint",
        "signReasonLabel", "signSelectCertFirst", "signSelectFile", "signStep1", "signStep2", "signStep3", "signStep4",
        "signStep5", "signSubtitle", "signSuccess", "signTitle", "signatureLevelLabel", "signerCertificateHeader",
        "signingInProgress", "signingTimeLabel", "slotIndex", "softwareToken", "stateEmpty", "stateLabelShort",
        "stateTokenPresent", "stateTokenReady", "tokenCertsTab", "tokenDetectionFailed", "tokenError", "tokenLogin",
        "tokenLogout", "tokenNotInitialized", "tokenNotReady", "tokenStatusHeader", "tokenTypeLabel", "tokensSubtitle",
        "tokensTitle", "trustStoreEmpty", "trustStoreLocalPath", "trustStoreRefresh", "trustStoreTitle",
        "trustedAnchor", "trustedCertsTab", "tsaPasswordHint", "tsaUrlHint", "tsaUrlLabel", "tsaUsernameHint",
        "unknownToken", "untrustedLabel", "updatesAvailable", "updatesCheck", "updatesCurrent", "updatesDownload",
        "updatesDownloading", "updatesForceUpdate", "updatesInstalling", "updatesLatest", "updatesReleaseNotes",
        "updatesTitle", "updatesUpToDate", "usernameLabel", "validLabel", "verifyDetachedHeader", "verifyError",
        "verifyOriginalFileHeader", "verifyParsingMessage", "verifySaveSignedDocument", "verifySavedTo",
        "verifySelectDetachedLabel", "verifySelectOriginalLabel", "verifySerial", "verifySignatureTypeHeader",
        "verifySubtitle", "verifyTitle", "verifyTypeAuto", "verifyValid", "verifyVerifying", "viewLabel",
        "warningsHeader", "welcome", "anchoredTo", "issuedBy", "foundCount", "certificatesLoaded", "trustStoreCount",
        "driversFoundOnSystem", "driverSelectedNative", "incompatibleDriverWarningSubtitle", "enterPinFor",
        "loginToToken", "loggedInTo", "loggedOutFrom", "noResultsMatch", "signOutput",
        // our own: the bridge's consent dialog
        "bridgeAllowOnce", "bridgeAlwaysAllow", "bridgeConsentFile", "bridgeConsentMessage", "bridgeConsentTitle",
        "bridgeRefuse",
        // our own: PIN states and PIN pads
        "pinConfirmAgain", "pinLockedMessage", "pinPadPrompt", "pinWarningCountLow", "pinWarningFinalTry",
        // our own: the verify screen
        "verifyCovers",
        // our own: signing several files at once
        "signBatchDone", "signBatchProgress", "signFilesChosen",
        // our own: the signature levels' descriptions, in the window's language
        "level_baseline_b", "level_baseline_t", "level_baseline_lt", "level_baseline_lta", "level_extended_c",
        "level_extended_x", "level_extended_xl", "level_baseline_lta_tsa",
        // our own: the settings, logs and driver screens
        "bridgeOriginAdd", "bridgeOriginInvalid", "bridgeOriginRemove", "bridgeOriginsHint", "bridgeOriginsLabel",
        "driverArchMismatch", "logsExportFailed", "logsSearchHint", "makerServerHint", "makerServerInvalid",
        "makerServerLabel", "requireRevocationHint", "requireRevocationLabel", "revocationAgeLabel", "settingsNotSaved",
        // our own: the folder for signed files
        "outputFolderBrowse", "outputFolderHint", "outputFolderLabel", "outputFolderMissing",
        // our own: the visible PDF signature
        "stampShow", "stampPage", "stampPosition", "stampBottomRight", "stampBottomLeft", "stampTopRight",
        "stampTopLeft", "stampPicture", "stampChoosePicture", "stampNoPicture", "stampRemovePicture",
        // our own: verdicts in the validation standard's terms, their reasons, and judging as of a past moment
        "verdictValid", "verdictInvalid", "verdictIndeterminate", "verifyAsOf", "verifyAsOfHint",
        "reason_FORMAT_FAILURE", "reason_HASH_FAILURE", "reason_SIG_CRYPTO_FAILURE", "reason_REVOKED", "reason_EXPIRED",
        "reason_NOT_YET_VALID", "reason_SIG_CONSTRAINTS_FAILURE", "reason_CHAIN_CONSTRAINTS_FAILURE",
        "reason_CERTIFICATE_CHAIN_GENERAL_FAILURE", "reason_CRYPTO_CONSTRAINTS_FAILURE",
        "reason_NO_SIGNING_CERTIFICATE_FOUND", "reason_NO_CERTIFICATE_CHAIN_FOUND", "reason_REVOKED_NO_POE",
        "reason_REVOKED_CA_NO_POE", "reason_OUT_OF_BOUNDS_NO_POE", "reason_OUT_OF_BOUNDS_NOT_REVOKED",
        "reason_REVOCATION_OUT_OF_BOUNDS_NO_POE", "reason_CRYPTO_CONSTRAINTS_FAILURE_NO_POE", "reason_NO_POE",
        "reason_TRY_LATER", "reason_SIGNED_DATA_NOT_FOUND",
        // our own: the consent question's kinds, the grants pages were given, and the tray menu
        "bridgeConsentSign", "bridgeConsentProgram", "bridgeGrantsLabel", "bridgeGrantTerminals", "bridgeGrantSign",
        "bridgeGrantRevoke", "trayOpen", "traySign", "trayVerify", "trayTokens", "trayCertificates", "traySettings",
        "trayCloseToTray", "trayMinimizeToTray", "trayExit"};
    return all;
}

}  // namespace tavrel::ui
