<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name></name>
    <message id="activeProvider">
        <source>Active Provider</source>
        <translation>Active Provider</translation>
    </message>
    <message id="addCertFilesHint">
        <source>Add .crt/.cer files to assets/certs/ directory</source>
        <translation>Add .crt/.cer files to assets/certs/ directory</translation>
    </message>
    <message id="appTagline">
        <source>Electronic Signature Application</source>
        <translation>Electronic Signature Application</translation>
    </message>
    <message id="bridgeConsentProgram">
        <source>A program on this computer asks to sign a document with your token.</source>
        <translation>A program on this computer asks to sign a document with your token.</translation>
    </message>
    <message id="bridgeConsentSign">
        <source>A page that says it is from %1 asks to sign a document with your token.</source>
        <translation>A page that says it is from %1 asks to sign a document with your token.</translation>
    </message>
    <message id="bridgeGrantRevoke">
        <source>Revoke</source>
        <translation>Revoke</translation>
    </message>
    <message id="bridgeGrantSign">
        <source>%1 — may sign without asking</source>
        <translation>%1 — may sign without asking</translation>
    </message>
    <message id="bridgeGrantTerminals">
        <source>%1 — may see the tokens</source>
        <translation>%1 — may see the tokens</translation>
    </message>
    <message id="bridgeGrantsLabel">
        <source>Pages you allowed when asked</source>
        <translation>Pages you allowed when asked</translation>
    </message>
    <message id="browseTooltip">
        <source>Browse</source>
        <translation>Browse</translation>
    </message>
    <message id="browserExtensionAutoInstallNote">
        <source>The extension is offered from your browser's store; your browser asks you to confirm the installation.</source>
        <translation>The extension is offered from your browser's store; your browser asks you to confirm the installation.</translation>
    </message>
    <message id="browserExtensionBrowserMissing">
        <source>Not installed</source>
        <translation>Not installed</translation>
    </message>
    <message id="browserExtensionDialogSubtitle">
        <source>Install the Tavrel extension so that web pages can use your e-signature token.</source>
        <translation>Install the Tavrel extension so that web pages can use your e-signature token.</translation>
    </message>
    <message id="browserExtensionDialogTitle">
        <source>Browser Extension</source>
        <translation>Browser Extension</translation>
    </message>
    <message id="browserExtensionDontAskAgain">
        <source>Don't ask again</source>
        <translation>Don't ask again</translation>
    </message>
    <message id="browserExtensionInstall">
        <source>Install</source>
        <translation>Install</translation>
    </message>
    <message id="browserExtensionOpenSafariSettings">
        <source>Open Safari Settings</source>
        <translation>Open Safari Settings</translation>
    </message>
    <message id="browserExtensionSkip">
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
    <message id="browserExtensionStatusInstalled">
        <source>Extension installed</source>
        <translation>Extension installed</translation>
    </message>
    <message id="browserExtensionStatusMissing">
        <source>Extension missing</source>
        <translation>Extension missing</translation>
    </message>
    <message id="caBadge">
        <source>CA</source>
        <translation>CA</translation>
    </message>
    <message id="certAlgorithm">
        <source>Algorithm</source>
        <translation>Algorithm</translation>
    </message>
    <message id="certIssuer">
        <source>Issuer</source>
        <translation>Issuer</translation>
    </message>
    <message id="certKeyUsage">
        <source>Key Usage</source>
        <translation>Key Usage</translation>
    </message>
    <message id="certSearchHint">
        <source>Search certificates...</source>
        <translation>Search certificates...</translation>
    </message>
    <message id="certSubject">
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message id="certThumbprint">
        <source>Thumbprint</source>
        <translation>Thumbprint</translation>
    </message>
    <message id="certValidFrom">
        <source>Valid From</source>
        <translation>Valid From</translation>
    </message>
    <message id="certValidTo">
        <source>Valid To</source>
        <translation>Valid To</translation>
    </message>
    <message id="certificateChainHeader">
        <source>CERTIFICATE CHAIN</source>
        <translation>CERTIFICATE CHAIN</translation>
    </message>
    <message id="certificateStatusHeader">
        <source>CERTIFICATE STATUS</source>
        <translation>CERTIFICATE STATUS</translation>
    </message>
    <message id="certificatesSubtitle">
        <source>Manage and inspect certificates</source>
        <translation>Manage and inspect certificates</translation>
    </message>
    <message id="chainIncomplete">
        <source>Chain is incomplete — missing intermediate or root.</source>
        <translation>Chain is incomplete — missing intermediate or root.</translation>
    </message>
    <message id="checkCertificateTrusted">
        <source>Certificate trusted</source>
        <translation>Certificate trusted</translation>
    </message>
    <message id="checkSignatureIntegrity">
        <source>Signature integrity</source>
        <translation>Signature integrity</translation>
    </message>
    <message id="checkTimestamped">
        <source>Timestamped</source>
        <translation>Timestamped</translation>
    </message>
    <message id="clearCredentials">
        <source>Clear credentials</source>
        <translation>Clear credentials</translation>
    </message>
    <message id="commonCancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="commonClose">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="commonConnected">
        <source>Connected</source>
        <translation>Connected</translation>
    </message>
    <message id="commonDisconnected">
        <source>Disconnected</source>
        <translation>Disconnected</translation>
    </message>
    <message id="commonError">
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message id="commonRefresh">
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message id="commonReset">
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message id="commonRetry">
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message id="commonSave">
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message id="commonUninstall">
        <source>Uninstall</source>
        <translation>Uninstall</translation>
    </message>
    <message id="confirmButton">
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message id="confirmExitMessage">
        <source>Are you sure you want to close Tavrel?</source>
        <translation>Are you sure you want to close Tavrel?</translation>
    </message>
    <message id="confirmExitNo">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="confirmExitTitle">
        <source>Confirm Exit</source>
        <translation>Confirm Exit</translation>
    </message>
    <message id="confirmExitYes">
        <source>Yes, Close</source>
        <translation>Yes, Close</translation>
    </message>
    <message id="detectedDrivers">
        <source>Detected Drivers</source>
        <translation>Detected Drivers</translation>
    </message>
    <message id="detectedTokens">
        <source>DETECTED TOKENS</source>
        <translation>DETECTED TOKENS</translation>
    </message>
    <message id="enterCardPinSubtitle">
        <source>Enter the PIN for your signing certificate</source>
        <translation>Enter the PIN for your signing certificate</translation>
    </message>
    <message id="enterCardPinTitle">
        <source>Enter Smart Card PIN</source>
        <translation>Enter Smart Card PIN</translation>
    </message>
    <message id="errorLoadingCerts">
        <source>Error Loading Certificates</source>
        <translation>Error Loading Certificates</translation>
    </message>
    <message id="errorsHeader">
        <source>ERRORS</source>
        <translation>ERRORS</translation>
    </message>
    <message id="expiredLabel">
        <source>Expired</source>
        <translation>Expired</translation>
    </message>
    <message id="extensionIdsHint">
        <source>comma-separated Chrome/Edge extension IDs</source>
        <translation>comma-separated Chrome/Edge extension IDs</translation>
    </message>
    <message id="extensionIdsLabel">
        <source>Allowed extension IDs</source>
        <translation>Allowed extension IDs</translation>
    </message>
    <message id="failShort">
        <source>FAIL</source>
        <translation>FAIL</translation>
    </message>
    <message id="fileLabel">
        <source>File</source>
        <translation>File</translation>
    </message>
    <message id="getStartedLabel">
        <source>Get Started</source>
        <translation>Get Started</translation>
    </message>
    <message id="goToCertificatesTab">
        <source>Go to Certificates tab</source>
        <translation>Go to Certificates tab</translation>
    </message>
    <message id="goTokensTabLoginFirst">
        <source>Go to the Tokens tab, scan for tokens, and login with your PIN before loading certificates.</source>
        <translation>Go to the Tokens tab, scan for tokens, and login with your PIN before loading certificates.</translation>
    </message>
    <message id="goTokensTabMock">
        <source>Go to the Tokens tab to scan and load mock tokens.</source>
        <translation>Go to the Tokens tab to scan and load mock tokens.</translation>
    </message>
    <message id="guideStep1Body">
        <source>Plug your USB smart card reader and insert your e-signature card.</source>
        <translation>Plug your USB smart card reader and insert your e-signature card.</translation>
    </message>
    <message id="guideStep1Title">
        <source>Insert Smart Card</source>
        <translation>Insert Smart Card</translation>
    </message>
    <message id="guideStep2Body">
        <source>Go to Settings and select your CA's PKCS#11 library (e.g. e-Tuğra, KamuSM, e-Güven).</source>
        <translation>Go to Settings and select your CA's PKCS#11 library (e.g. e-Tuğra, KamuSM, e-Güven).</translation>
    </message>
    <message id="guideStep2Title">
        <source>Configure PKCS#11 Driver</source>
        <translation>Configure PKCS#11 Driver</translation>
    </message>
    <message id="guideStep3Body">
        <source>Go to the Tokens tab, scan for tokens, and log in with your PIN.</source>
        <translation>Go to the Tokens tab, scan for tokens, and log in with your PIN.</translation>
    </message>
    <message id="guideStep3Title">
        <source>Scan &amp; Login</source>
        <translation>Scan &amp; Login</translation>
    </message>
    <message id="guideStep4Body">
        <source>Go to the Sign tab, select a file and certificate, and sign.</source>
        <translation>Go to the Sign tab, select a file and certificate, and sign.</translation>
    </message>
    <message id="guideStep4Title">
        <source>Sign Documents</source>
        <translation>Sign Documents</translation>
    </message>
    <message id="hardwareToken">
        <source>Hardware Token</source>
        <translation>Hardware Token</translation>
    </message>
    <message id="hashAlgorithmLabel">
        <source>Hash Algorithm</source>
        <translation>Hash Algorithm</translation>
    </message>
    <message id="hidePassword">
        <source>Hide password</source>
        <translation>Hide password</translation>
    </message>
    <message id="incompatibleDriverWarningTitle">
        <source>32-bit Driver Detected</source>
        <translation>32-bit Driver Detected</translation>
    </message>
    <message id="insertCardLoginFirst">
        <source>Insert your smart card into a USB reader, go to the Tokens tab, and login first.</source>
        <translation>Insert your smart card into a USB reader, go to the Tokens tab, and login first.</translation>
    </message>
    <message id="insertSmartCardHint">
        <source>Insert your smart card into a USB reader and click "Scan for Tokens".</source>
        <translation>Insert your smart card into a USB reader and click "Scan for Tokens".</translation>
    </message>
    <message id="loadingTrustedCerts">
        <source>Loading trusted CA certificates...</source>
        <translation>Loading trusted CA certificates...</translation>
    </message>
    <message id="loginThenRefresh">
        <source>Login to your token first, then refresh to load certificates.</source>
        <translation>Login to your token first, then refresh to load certificates.</translation>
    </message>
    <message id="logsAllLevels">
        <source>All</source>
        <translation>All</translation>
    </message>
    <message id="logsAllLevelsLabel">
        <source>All Levels</source>
        <translation>All Levels</translation>
    </message>
    <message id="logsClearConfirmBody">
        <source>This permanently deletes saved log files as well.</source>
        <translation>This permanently deletes saved log files as well.</translation>
    </message>
    <message id="logsClearConfirmTitle">
        <source>Delete all logs?</source>
        <translation>Delete all logs?</translation>
    </message>
    <message id="logsDelete">
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message id="logsExport">
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message id="logsExported">
        <source>Logs exported</source>
        <translation>Logs exported</translation>
    </message>
    <message id="logsNoEntries">
        <source>No Log Entries</source>
        <translation>No Log Entries</translation>
    </message>
    <message id="logsNoEntriesSubtitle">
        <source>Logs will appear here as you use the application</source>
        <translation>Logs will appear here as you use the application</translation>
    </message>
    <message id="logsOpenFolder">
        <source>Open Folder</source>
        <translation>Open Folder</translation>
    </message>
    <message id="logsStoragePath">
        <source>Log files:</source>
        <translation>Log files:</translation>
    </message>
    <message id="logsTitle">
        <source>Diagnostics</source>
        <translation>Diagnostics</translation>
    </message>
    <message id="mockProviderRadioSubtitle">
        <source>Use simulated certificates and signing for testing</source>
        <translation>Use simulated certificates and signing for testing</translation>
    </message>
    <message id="mockProviderSubtitle">
        <source>Using simulated tokens. Switch to Native in Settings to use real USB tokens.</source>
        <translation>Using simulated tokens. Switch to Native in Settings to use real USB tokens.</translation>
    </message>
    <message id="mockProviderTitle">
        <source>Mock Provider (Development)</source>
        <translation>Mock Provider (Development)</translation>
    </message>
    <message id="nativeProviderRadioSubtitle">
        <source>Use real hardware token via PKCS#11 (e-Tuğra, KamuSM, e-Güven)</source>
        <translation>Use real hardware token via PKCS#11 (e-Tuğra, KamuSM, e-Güven)</translation>
    </message>
    <message id="nativeProviderSubtitle">
        <source>Using real hardware token via USB. Tokens listed below are detected from your PKCS#11 driver.</source>
        <translation>Using real hardware token via USB. Tokens listed below are detected from your PKCS#11 driver.</translation>
    </message>
    <message id="nativeProviderTitle">
        <source>Native Provider (USB Token)</source>
        <translation>Native Provider (USB Token)</translation>
    </message>
    <message id="navCertificates">
        <source>Certificates</source>
        <translation>Certificates</translation>
    </message>
    <message id="navHome">
        <source>Home</source>
        <translation>Home</translation>
    </message>
    <message id="navLogs">
        <source>Logs</source>
        <translation>Logs</translation>
    </message>
    <message id="navSettings">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="navSign">
        <source>Sign</source>
        <translation>Sign</translation>
    </message>
    <message id="navTokens">
        <source>Tokens</source>
        <translation>Tokens</translation>
    </message>
    <message id="navVerify">
        <source>Verify</source>
        <translation>Verify</translation>
    </message>
    <message id="noCertificatesLoaded">
        <source>No certificates loaded</source>
        <translation>No certificates loaded</translation>
    </message>
    <message id="noMockTokenLoaded">
        <source>No Mock Token Loaded</source>
        <translation>No Mock Token Loaded</translation>
    </message>
    <message id="noPkcs11DriversFound">
        <source>No PKCS#11 drivers found. Install your smart card driver or browse manually.</source>
        <translation>No PKCS#11 drivers found. Install your smart card driver or browse manually.</translation>
    </message>
    <message id="noResults">
        <source>No Results</source>
        <translation>No Results</translation>
    </message>
    <message id="noShort">
        <source>No</source>
        <translation>No</translation>
    </message>
    <message id="noTokenCerts">
        <source>No Token Certificates</source>
        <translation>No Token Certificates</translation>
    </message>
    <message id="noTokenConnected">
        <source>No Token Connected</source>
        <translation>No Token Connected</translation>
    </message>
    <message id="noTokensDetected">
        <source>No Tokens Detected</source>
        <translation>No Tokens Detected</translation>
    </message>
    <message id="noTokensSubtitleMock">
        <source>No smart card detected. Tap refresh.</source>
        <translation>No smart card detected. Tap refresh.</translation>
    </message>
    <message id="noTokensSubtitleNative">
        <source>No smart card detected. Check USB connection and PKCS#11 library path in Settings.</source>
        <translation>No smart card detected. Check USB connection and PKCS#11 library path in Settings.</translation>
    </message>
    <message id="noTokensTitle">
        <source>No Tokens</source>
        <translation>No Tokens</translation>
    </message>
    <message id="noTrustedCerts">
        <source>No Trusted Certificates</source>
        <translation>No Trusted Certificates</translation>
    </message>
    <message id="notYetValidLabel">
        <source>Not Yet Valid</source>
        <translation>Not Yet Valid</translation>
    </message>
    <message id="okShort">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="passwordLabel">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="pinLabel">
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message id="pkcs11LibraryHeader">
        <source>PKCS#11 Library</source>
        <translation>PKCS#11 Library</translation>
    </message>
    <message id="pkcs11NotConfigured">
        <source>Not configured — Go to Settings</source>
        <translation>Not configured — Go to Settings</translation>
    </message>
    <message id="pkcs11NotConfiguredSubtitle">
        <source>Go to Settings → PKCS#11 Library and select your smart card driver DLL (e.g. eTugraPKCS11.dll, akisp11.dll, egpkcs11.dll)</source>
        <translation>Go to Settings → PKCS#11 Library and select your smart card driver DLL (e.g. eTugraPKCS11.dll, akisp11.dll, egpkcs11.dll)</translation>
    </message>
    <message id="pkcs11NotConfiguredTitle">
        <source>PKCS#11 Library Not Configured</source>
        <translation>PKCS#11 Library Not Configured</translation>
    </message>
    <message id="pkcs11PathHint">
        <source>Path to .dll file</source>
        <translation>Path to .dll file</translation>
    </message>
    <message id="pkcs11PathLabel">
        <source>PKCS#11 Library Path</source>
        <translation>PKCS#11 Library Path</translation>
    </message>
    <message id="pkcs11SelectHint">
        <source>Select your smart card driver DLL. Common paths for Turkish CAs:</source>
        <translation>Select your smart card driver DLL. Common paths for Turkish CAs:</translation>
    </message>
    <message id="providerMock">
        <source>Mock Provider</source>
        <translation>Mock Provider</translation>
    </message>
    <message id="providerNative">
        <source>Native Provider (PKCS#11)</source>
        <translation>Native Provider (PKCS#11)</translation>
    </message>
    <message id="providerStatus">
        <source>PROVIDER STATUS</source>
        <translation>PROVIDER STATUS</translation>
    </message>
    <message id="qualifiedCertificate">
        <source>Qualified Certificate</source>
        <translation>Qualified Certificate</translation>
    </message>
    <message id="quickGuide">
        <source>QUICK GUIDE</source>
        <translation>QUICK GUIDE</translation>
    </message>
    <message id="scanAgain">
        <source>Scan Again</source>
        <translation>Scan Again</translation>
    </message>
    <message id="scanForTokens">
        <source>Scan for Tokens</source>
        <translation>Scan for Tokens</translation>
    </message>
    <message id="scanningForTokens">
        <source>Scanning for connected tokens…</source>
        <translation>Scanning for connected tokens…</translation>
    </message>
    <message id="scanningLabel">
        <source>Scanning...</source>
        <translation>Scanning...</translation>
    </message>
    <message id="serialNumber">
        <source>Serial Number</source>
        <translation>Serial Number</translation>
    </message>
    <message id="settingsAdvanced">
        <source>ADVANCED</source>
        <translation>ADVANCED</translation>
    </message>
    <message id="settingsAutoDetect">
        <source>Auto Detect</source>
        <translation>Auto Detect</translation>
    </message>
    <message id="settingsBrowseTitle">
        <source>Select PKCS#11 Library</source>
        <translation>Select PKCS#11 Library</translation>
    </message>
    <message id="settingsBrowserBridge">
        <source>BROWSER BRIDGE (NATIVE MESSAGING)</source>
        <translation>BROWSER BRIDGE (NATIVE MESSAGING)</translation>
    </message>
    <message id="settingsBrowserBridgeHint">
        <source>Lets the Tavrel browser extension talk to this app via OS pipes — no WebSocket, no certs, no localhost server.</source>
        <translation>Lets the Tavrel browser extension talk to this app via OS pipes — no WebSocket, no certs, no localhost server.</translation>
    </message>
    <message id="settingsCheckBrowserExtensions">
        <source>Check browser extensions</source>
        <translation>Check browser extensions</translation>
    </message>
    <message id="settingsCheckBrowserExtensionsHint">
        <source>Scan your installed browsers and see whether the Tavrel extension is present.</source>
        <translation>Scan your installed browsers and see whether the Tavrel extension is present.</translation>
    </message>
    <message id="settingsCloseToTray">
        <source>Close to tray</source>
        <translation>Close to tray</translation>
    </message>
    <message id="settingsCloseToTrayHint">
        <source>Keep Tavrel running in the tray when the window is closed</source>
        <translation>Keep Tavrel running in the tray when the window is closed</translation>
    </message>
    <message id="settingsInstallUpdate">
        <source>Install / Update</source>
        <translation>Install / Update</translation>
    </message>
    <message id="settingsLanguage">
        <source>LANGUAGE</source>
        <translation>LANGUAGE</translation>
    </message>
    <message id="settingsLanguageEnglish">
        <source>English</source>
        <translation>English</translation>
    </message>
    <message id="settingsLanguageTurkish">
        <source>Turkish</source>
        <translation>Turkish</translation>
    </message>
    <message id="settingsLaunchAtStartup">
        <source>Launch at system startup</source>
        <translation>Launch at system startup</translation>
    </message>
    <message id="settingsLaunchAtStartupHint">
        <source>Start Tavrel automatically when you sign in to your computer</source>
        <translation>Start Tavrel automatically when you sign in to your computer</translation>
    </message>
    <message id="settingsMinimizeToTray">
        <source>Minimize to tray</source>
        <translation>Minimize to tray</translation>
    </message>
    <message id="settingsMinimizeToTrayHint">
        <source>Hide the window to the system tray when minimized</source>
        <translation>Hide the window to the system tray when minimized</translation>
    </message>
    <message id="settingsNoBrowsersDetected">
        <source>No supported browsers detected.</source>
        <translation>No supported browsers detected.</translation>
    </message>
    <message id="settingsPkcs11">
        <source>PKCS#11 LIBRARY</source>
        <translation>PKCS#11 LIBRARY</translation>
    </message>
    <message id="settingsProvider">
        <source>PROVIDER</source>
        <translation>PROVIDER</translation>
    </message>
    <message id="settingsSaved">
        <source>Settings saved</source>
        <translation>Settings saved</translation>
    </message>
    <message id="settingsShowDiagnostics">
        <source>Show Diagnostics</source>
        <translation>Show Diagnostics</translation>
    </message>
    <message id="settingsSignatureDefaults">
        <source>SIGNATURE DEFAULTS</source>
        <translation>SIGNATURE DEFAULTS</translation>
    </message>
    <message id="settingsStartMinimized">
        <source>Start minimized to tray</source>
        <translation>Start minimized to tray</translation>
    </message>
    <message id="settingsStartMinimizedHint">
        <source>When launched, hide the window and only show the tray icon</source>
        <translation>When launched, hide the window and only show the tray icon</translation>
    </message>
    <message id="settingsSubtitle">
        <source>Configure application preferences</source>
        <translation>Configure application preferences</translation>
    </message>
    <message id="settingsTrayAndStartup">
        <source>SYSTEM TRAY &amp; STARTUP</source>
        <translation>SYSTEM TRAY &amp; STARTUP</translation>
    </message>
    <message id="settingsTsa">
        <source>TIMESTAMP SERVER (TSA)</source>
        <translation>TIMESTAMP SERVER (TSA)</translation>
    </message>
    <message id="settingsTsaAuth">
        <source>TSA AUTHENTICATION (OPTIONAL)</source>
        <translation>TSA AUTHENTICATION (OPTIONAL)</translation>
    </message>
    <message id="settingsTsaCredsHint">
        <source>Stored encrypted on this device. Used as HTTP Basic Auth when contacting the TSA.</source>
        <translation>Stored encrypted on this device. Used as HTTP Basic Auth when contacting the TSA.</translation>
    </message>
    <message id="settingsTsaRequiredHint">
        <source>Required for signature levels T, LT, LTA. Select a Turkish CA TSA endpoint:</source>
        <translation>Required for signature levels T, LT, LTA. Select a Turkish CA TSA endpoint:</translation>
    </message>
    <message id="showPassword">
        <source>Show password</source>
        <translation>Show password</translation>
    </message>
    <message id="signChangeFile">
        <source>Change file</source>
        <translation>Change file</translation>
    </message>
    <message id="signFileTypeHint">
        <source>PDF, XML, or any file type</source>
        <translation>PDF, XML, or any file type</translation>
    </message>
    <message id="signGoSelectCert">
        <source>Go to Certificates tab and select a signing certificate</source>
        <translation>Go to Certificates tab and select a signing certificate</translation>
    </message>
    <message id="signNoCertSelected">
        <source>No certificate selected</source>
        <translation>No certificate selected</translation>
    </message>
    <message id="signReasonHint">
        <source>e.g., Approved, Reviewed</source>
        <translation>e.g., Approved, Reviewed</translation>
    </message>
    <message id="signReasonLabel">
        <source>Reason for signing</source>
        <translation>Reason for signing</translation>
    </message>
    <message id="signSelectCertFirst">
        <source>Please select a certificate first</source>
        <translation>Please select a certificate first</translation>
    </message>
    <message id="signSelectFile">
        <source>Click to select a file</source>
        <translation>Click to select a file</translation>
    </message>
    <message id="signStep1">
        <source>STEP 1: SELECT FILE</source>
        <translation>STEP 1: SELECT FILE</translation>
    </message>
    <message id="signStep2">
        <source>STEP 2: SIGNATURE TYPE</source>
        <translation>STEP 2: SIGNATURE TYPE</translation>
    </message>
    <message id="signStep3">
        <source>STEP 3: SIGNATURE LEVEL</source>
        <translation>STEP 3: SIGNATURE LEVEL</translation>
    </message>
    <message id="signStep4">
        <source>STEP 4: CERTIFICATE</source>
        <translation>STEP 4: CERTIFICATE</translation>
    </message>
    <message id="signStep5">
        <source>STEP 5: OPTIONAL</source>
        <translation>STEP 5: OPTIONAL</translation>
    </message>
    <message id="signSubtitle">
        <source>Select a file and sign it with your certificate</source>
        <translation>Select a file and sign it with your certificate</translation>
    </message>
    <message id="signSuccess">
        <source>Document Signed Successfully</source>
        <translation>Document Signed Successfully</translation>
    </message>
    <message id="signTitle">
        <source>Sign Document</source>
        <translation>Sign Document</translation>
    </message>
    <message id="signatureLevelLabel">
        <source>Signature Level</source>
        <translation>Signature Level</translation>
    </message>
    <message id="signerCertificateHeader">
        <source>SIGNER CERTIFICATE</source>
        <translation>SIGNER CERTIFICATE</translation>
    </message>
    <message id="signingInProgress">
        <source>Signing in progress…</source>
        <translation>Signing in progress…</translation>
    </message>
    <message id="signingTimeLabel">
        <source>Signing Time</source>
        <translation>Signing Time</translation>
    </message>
    <message id="slotIndex">
        <source>Slot Index</source>
        <translation>Slot Index</translation>
    </message>
    <message id="softwareToken">
        <source>Software Token</source>
        <translation>Software Token</translation>
    </message>
    <message id="stateEmpty">
        <source>Empty</source>
        <translation>Empty</translation>
    </message>
    <message id="stateLabelShort">
        <source>State</source>
        <translation>State</translation>
    </message>
    <message id="stateTokenPresent">
        <source>Token Present</source>
        <translation>Token Present</translation>
    </message>
    <message id="stateTokenReady">
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message id="tokenCertsTab">
        <source>Token Certificates</source>
        <translation>Token Certificates</translation>
    </message>
    <message id="tokenDetectionFailed">
        <source>Token Detection Failed</source>
        <translation>Token Detection Failed</translation>
    </message>
    <message id="tokenError">
        <source>Token Error</source>
        <translation>Token Error</translation>
    </message>
    <message id="tokenLogin">
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message id="tokenLogout">
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
    <message id="tokenNotInitialized">
        <source>Not initialised</source>
        <translation>Not initialised</translation>
    </message>
    <message id="tokenNotReady">
        <source>Token Not Ready</source>
        <translation>Token Not Ready</translation>
    </message>
    <message id="tokenStatusHeader">
        <source>TOKEN STATUS</source>
        <translation>TOKEN STATUS</translation>
    </message>
    <message id="tokenTypeLabel">
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message id="tokensSubtitle">
        <source>Manage connected smart cards and USB tokens</source>
        <translation>Manage connected smart cards and USB tokens</translation>
    </message>
    <message id="tokensTitle">
        <source>USB Tokens</source>
        <translation>USB Tokens</translation>
    </message>
    <message id="trayCertificates">
        <source>Certificates</source>
        <translation>Certificates</translation>
    </message>
    <message id="trayCloseToTray">
        <source>Close to tray</source>
        <translation>Close to tray</translation>
    </message>
    <message id="trayExit">
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message id="trayMinimizeToTray">
        <source>Minimize to tray</source>
        <translation>Minimize to tray</translation>
    </message>
    <message id="trayOpen">
        <source>Open Tavrel</source>
        <translation>Open Tavrel</translation>
    </message>
    <message id="traySettings">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="traySign">
        <source>Sign a document…</source>
        <translation>Sign a document…</translation>
    </message>
    <message id="trayTokens">
        <source>USB Tokens</source>
        <translation>USB Tokens</translation>
    </message>
    <message id="trayVerify">
        <source>Verify signature…</source>
        <translation>Verify signature…</translation>
    </message>
    <message id="trustStoreEmpty">
        <source>No certificates downloaded yet.</source>
        <translation>No certificates downloaded yet.</translation>
    </message>
    <message id="trustStoreLocalPath">
        <source>Local path</source>
        <translation>Local path</translation>
    </message>
    <message id="trustStoreRefresh">
        <source>Refresh from Server</source>
        <translation>Refresh from Server</translation>
    </message>
    <message id="trustStoreTitle">
        <source>Trusted Certificates</source>
        <translation>Trusted Certificates</translation>
    </message>
    <message id="trustedAnchor">
        <source>trusted</source>
        <translation>trusted</translation>
    </message>
    <message id="trustedCertsTab">
        <source>Trusted Certificates</source>
        <translation>Trusted Certificates</translation>
    </message>
    <message id="tsaPasswordHint">
        <source>TSA account password</source>
        <translation>TSA account password</translation>
    </message>
    <message id="tsaUrlHint">
        <source>e.g. https://freetsa.org/tsr</source>
        <translation>e.g. https://freetsa.org/tsr</translation>
    </message>
    <message id="tsaUrlLabel">
        <source>TSA URL</source>
        <translation>TSA URL</translation>
    </message>
    <message id="tsaUsernameHint">
        <source>TSA account username</source>
        <translation>TSA account username</translation>
    </message>
    <message id="unknownToken">
        <source>Unknown Token</source>
        <translation>Unknown Token</translation>
    </message>
    <message id="untrustedLabel">
        <source>Untrusted</source>
        <translation>Untrusted</translation>
    </message>
    <message id="updatesAvailable">
        <source>Update available</source>
        <translation>Update available</translation>
    </message>
    <message id="updatesCheck">
        <source>Check for Updates</source>
        <translation>Check for Updates</translation>
    </message>
    <message id="updatesCurrent">
        <source>Current version</source>
        <translation>Current version</translation>
    </message>
    <message id="updatesDownload">
        <source>Download and Install</source>
        <translation>Download and Install</translation>
    </message>
    <message id="updatesDownloading">
        <source>Downloading…</source>
        <translation>Downloading…</translation>
    </message>
    <message id="updatesForceUpdate">
        <source>This is a required update</source>
        <translation>This is a required update</translation>
    </message>
    <message id="updatesInstalling">
        <source>Installing, the app will restart…</source>
        <translation>Installing, the app will restart…</translation>
    </message>
    <message id="updatesLatest">
        <source>Latest version</source>
        <translation>Latest version</translation>
    </message>
    <message id="updatesReleaseNotes">
        <source>Release notes</source>
        <translation>Release notes</translation>
    </message>
    <message id="updatesTitle">
        <source>App Update</source>
        <translation>App Update</translation>
    </message>
    <message id="updatesUpToDate">
        <source>Your app is up to date.</source>
        <translation>Your app is up to date.</translation>
    </message>
    <message id="usernameLabel">
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message id="validLabel">
        <source>Valid</source>
        <translation>Valid</translation>
    </message>
    <message id="verifyDetachedHeader">
        <source>DETACHED SIGNATURE FILE (FOR CADES)</source>
        <translation>DETACHED SIGNATURE FILE (FOR CADES)</translation>
    </message>
    <message id="verifyError">
        <source>Verification Error</source>
        <translation>Verification Error</translation>
    </message>
    <message id="verifyOriginalFileHeader">
        <source>ORIGINAL FILE (OR SIGNED PDF / XML)</source>
        <translation>ORIGINAL FILE (OR SIGNED PDF / XML)</translation>
    </message>
    <message id="verifyParsingMessage">
        <source>Reading and checking the signature…</source>
        <translation>Reading and checking the signature…</translation>
    </message>
    <message id="verifySaveSignedDocument">
        <source>Save the signed document</source>
        <translation>Save the signed document</translation>
    </message>
    <message id="verifySavedTo">
        <source>Saved the signed document: %1</source>
        <translation>Saved the signed document: %1</translation>
    </message>
    <message id="verifySelectDetachedLabel">
        <source>Select the .p7s signature file</source>
        <translation>Select the .p7s signature file</translation>
    </message>
    <message id="verifySelectOriginalLabel">
        <source>Select the original or signed file</source>
        <translation>Select the original or signed file</translation>
    </message>
    <message id="verifySerial">
        <source>Serial</source>
        <translation>Serial</translation>
    </message>
    <message id="verifySignatureTypeHeader">
        <source>SIGNATURE TYPE (AUTO-DETECTED)</source>
        <translation>SIGNATURE TYPE (AUTO-DETECTED)</translation>
    </message>
    <message id="verifySubtitle">
        <source>Check a signed document's signature and certificate chain</source>
        <translation>Check a signed document's signature and certificate chain</translation>
    </message>
    <message id="verifyTitle">
        <source>Verify Signature</source>
        <translation>Verify Signature</translation>
    </message>
    <message id="verifyTypeAuto">
        <source>Automatic</source>
        <translation>Automatic</translation>
    </message>
    <message id="verifyValid">
        <source>Signature Valid</source>
        <translation>Signature Valid</translation>
    </message>
    <message id="verifyVerifying">
        <source>Verifying…</source>
        <translation>Verifying…</translation>
    </message>
    <message id="viewLabel">
        <source>View</source>
        <translation>View</translation>
    </message>
    <message id="warningsHeader">
        <source>WARNINGS</source>
        <translation>WARNINGS</translation>
    </message>
    <message id="welcome">
        <source>Welcome</source>
        <translation>Welcome</translation>
    </message>
    <message id="anchoredTo">
        <source>Anchored: %1</source>
        <translation>Anchored: %1</translation>
    </message>
    <message id="issuedBy">
        <source>issued by %1</source>
        <translation>issued by %1</translation>
    </message>
    <message id="foundCount">
        <source>%1 found</source>
        <translation>%1 found</translation>
    </message>
    <message id="certificatesLoaded">
        <source>%1 certificate(s) loaded</source>
        <translation>%1 certificate(s) loaded</translation>
    </message>
    <message id="trustStoreCount">
        <source>%1 certificate(s)</source>
        <translation>%1 certificate(s)</translation>
    </message>
    <message id="driversFoundOnSystem">
        <source>%1 PKCS#11 driver(s) found on this system:</source>
        <translation>%1 PKCS#11 driver(s) found on this system:</translation>
    </message>
    <message id="driverSelectedNative">
        <source>%1 driver selected and provider set to Native.</source>
        <translation>%1 driver selected and provider set to Native.</translation>
    </message>
    <message id="incompatibleDriverWarningSubtitle">
        <source>A 32-bit PKCS#11 driver was found on your system (%1), but this app runs as 64-bit and cannot load it. Please install the 64-bit version from the vendor's website.</source>
        <translation>A 32-bit PKCS#11 driver was found on your system (%1), but this app runs as 64-bit and cannot load it. Please install the 64-bit version from the vendor's website.</translation>
    </message>
    <message id="enterPinFor">
        <source>Enter PIN for %1 %2</source>
        <translation>Enter PIN for %1 %2</translation>
    </message>
    <message id="loginToToken">
        <source>Login to %1</source>
        <translation>Login to %1</translation>
    </message>
    <message id="loggedInTo">
        <source>Logged in to %1</source>
        <translation>Logged in to %1</translation>
    </message>
    <message id="loggedOutFrom">
        <source>Logged out from %1</source>
        <translation>Logged out from %1</translation>
    </message>
    <message id="noResultsMatch">
        <source>No certificates match "%1"</source>
        <translation>No certificates match "%1"</translation>
    </message>
    <message id="signOutput">
        <source>Output: %1</source>
        <translation>Output: %1</translation>
    </message>
    <message id="bridgeAllowOnce">
        <source>Allow once</source>
        <translation>Allow once</translation>
    </message>
    <message id="bridgeAlwaysAllow">
        <source>Always allow</source>
        <translation>Always allow</translation>
    </message>
    <message id="bridgeConsentFile">
        <source>File: %1</source>
        <translation>File: %1</translation>
    </message>
    <message id="bridgeConsentMessage">
        <source>A page that says it is from %1 asks to see your signature tokens.</source>
        <translation>A page that says it is from %1 asks to see your signature tokens.</translation>
    </message>
    <message id="bridgeConsentTitle">
        <source>Signature request from a web page</source>
        <translation>Signature request from a web page</translation>
    </message>
    <message id="bridgeRefuse">
        <source>Refuse</source>
        <translation>Refuse</translation>
    </message>
    <message id="pinConfirmAgain">
        <source>Confirm again</source>
        <translation>Confirm again</translation>
    </message>
    <message id="pinLockedMessage">
        <source>The token's PIN is locked. Unlock it with the PUK, or ask the card's issuer.</source>
        <translation>The token's PIN is locked. Unlock it with the PUK, or ask the card's issuer.</translation>
    </message>
    <message id="pinPadPrompt">
        <source>Enter the PIN on the card reader's keypad.</source>
        <translation>Enter the PIN on the card reader's keypad.</translation>
    </message>
    <message id="pinWarningCountLow">
        <source>A wrong PIN was entered before.</source>
        <translation>A wrong PIN was entered before.</translation>
    </message>
    <message id="pinWarningFinalTry">
        <source>Last try: a wrong PIN now locks the token.</source>
        <translation>Last try: a wrong PIN now locks the token.</translation>
    </message>
    <message id="verifyCovers">
        <source>Covers: %1</source>
        <translation>Covers: %1</translation>
    </message>
    <message id="signFilesChosen">
        <source>%1 files</source>
        <translation>%1 files</translation>
    </message>
    <message id="signBatchProgress">
        <source>Signing file %1 of %2… %3%</source>
        <translation>Signing file %1 of %2… %3%</translation>
    </message>
    <message id="signBatchDone">
        <source>%1 of %2 files signed.</source>
        <translation>%1 of %2 files signed.</translation>
    </message>
    <message id="level_baseline_b">
        <source>Basic</source>
        <translation>Basic</translation>
    </message>
    <message id="level_baseline_t">
        <source>With Timestamp</source>
        <translation>With Timestamp</translation>
    </message>
    <message id="level_baseline_lt">
        <source>Long Term</source>
        <translation>Long Term</translation>
    </message>
    <message id="level_baseline_lta">
        <source>Long Term with Archive</source>
        <translation>Long Term with Archive</translation>
    </message>
    <message id="level_extended_c">
        <source>Complete (CRL/OCSP refs)</source>
        <translation>Complete (CRL/OCSP refs)</translation>
    </message>
    <message id="level_extended_x">
        <source>Timestamped References</source>
        <translation>Timestamped References</translation>
    </message>
    <message id="level_extended_xl">
        <source>Extended Long Form</source>
        <translation>Extended Long Form</translation>
    </message>
    <message id="level_baseline_lta_tsa">
        <source>Long Term Archive + TSA</source>
        <translation>Long Term Archive + TSA</translation>
    </message>
    <message id="driverArchMismatch">
        <source>%1 DLL, %2 app — install %2 build</source>
        <translation>%1 DLL, %2 app — install %2 build</translation>
    </message>
    <message id="logsExportFailed">
        <source>The logs could not be written to %1: %2.</source>
        <translation>The logs could not be written to %1: %2.</translation>
    </message>
    <message id="logsSearchHint">
        <source>Search logs</source>
        <translation>Search logs</translation>
    </message>
    <message id="settingsNotSaved">
        <source>The settings could not be saved: %1</source>
        <translation>The settings could not be saved: %1</translation>
    </message>
    <message id="makerServerInvalid">
        <source>"%1" is not a server name (host or host:port).</source>
        <translation>"%1" is not a server name (host or host:port).</translation>
    </message>
    <message id="makerServerLabel">
        <source>Update and trust-list server</source>
        <translation>Update and trust-list server</translation>
    </message>
    <message id="makerServerHint">
        <source>Asked over HTTPS for the trusted certificates and for updates. Press Enter or Save to store it.</source>
        <translation>Asked over HTTPS for the trusted certificates and for updates. Press Enter or Save to store it.</translation>
    </message>
    <message id="bridgeOriginsLabel">
        <source>Web pages allowed to use the token (local HTTP bridge)</source>
        <translation>Web pages allowed to use the token (local HTTP bridge)</translation>
    </message>
    <message id="bridgeOriginsHint">
        <source>Origins such as https://portal.example.com.tr; any other page is asked about first.</source>
        <translation>Origins such as https://portal.example.com.tr; any other page is asked about first.</translation>
    </message>
    <message id="bridgeOriginAdd">
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message id="bridgeOriginRemove">
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message id="bridgeOriginInvalid">
        <source>"%1" is not a web origin (https://host or https://host:port).</source>
        <translation>"%1" is not a web origin (https://host or https://host:port).</translation>
    </message>
    <message id="requireRevocationLabel">
        <source>Require a revocation check</source>
        <translation>Require a revocation check</translation>
    </message>
    <message id="requireRevocationHint">
        <source>A signature whose certificate's revocation cannot be checked is left undecided instead of valid.</source>
        <translation>A signature whose certificate's revocation cannot be checked is left undecided instead of valid.</translation>
    </message>
    <message id="revocationAgeLabel">
        <source>Maximum age of a revocation answer without a next update (hours)</source>
        <translation>Maximum age of a revocation answer without a next update (hours)</translation>
    </message>
    <message id="outputFolderLabel">
        <source>Folder for signed files</source>
        <translation>Folder for signed files</translation>
    </message>
    <message id="outputFolderHint">
        <source>Beside the original file</source>
        <translation>Beside the original file</translation>
    </message>
    <message id="outputFolderBrowse">
        <source>Choose the folder for signed files</source>
        <translation>Choose the folder for signed files</translation>
    </message>
    <message id="outputFolderMissing">
        <source>The folder %1 does not exist; signed files stay beside their originals.</source>
        <translation>The folder %1 does not exist; signed files stay beside their originals.</translation>
    </message>
    <message id="stampShow">
        <source>Show the signature on the page</source>
        <translation>Show the signature on the page</translation>
    </message>
    <message id="stampPage">
        <source>Page</source>
        <translation>Page</translation>
    </message>
    <message id="stampPosition">
        <source>Position</source>
        <translation>Position</translation>
    </message>
    <message id="stampBottomRight">
        <source>Bottom right</source>
        <translation>Bottom right</translation>
    </message>
    <message id="stampBottomLeft">
        <source>Bottom left</source>
        <translation>Bottom left</translation>
    </message>
    <message id="stampTopRight">
        <source>Top right</source>
        <translation>Top right</translation>
    </message>
    <message id="stampTopLeft">
        <source>Top left</source>
        <translation>Top left</translation>
    </message>
    <message id="stampPicture">
        <source>Picture (PNG, optional)</source>
        <translation>Picture (PNG, optional)</translation>
    </message>
    <message id="stampChoosePicture">
        <source>Choose a picture</source>
        <translation>Choose a picture</translation>
    </message>
    <message id="stampNoPicture">
        <source>No picture</source>
        <translation>No picture</translation>
    </message>
    <message id="stampRemovePicture">
        <source>Remove the picture</source>
        <translation>Remove the picture</translation>
    </message>
    <message id="verdictValid">
        <source>Signature is valid</source>
        <translation>Signature is valid</translation>
    </message>
    <message id="verdictInvalid">
        <source>Signature is invalid</source>
        <translation>Signature is invalid</translation>
    </message>
    <message id="verdictIndeterminate">
        <source>Signature cannot be confirmed</source>
        <translation>Signature cannot be confirmed</translation>
    </message>
    <message id="verifyAsOf">
        <source>Judge as of a past moment</source>
        <translation>Judge as of a past moment</translation>
    </message>
    <message id="verifyAsOfHint">
        <source>For an old document whose certificate has expired since: the signature is judged as of this moment, with the proofs of time the document carries.</source>
        <translation>For an old document whose certificate has expired since: the signature is judged as of this moment, with the proofs of time the document carries.</translation>
    </message>
    <message id="reason_FORMAT_FAILURE">
        <source>The signature is malformed or was altered: it does not have the structure a signature must have.</source>
        <translation>The signature is malformed or was altered: it does not have the structure a signature must have.</translation>
    </message>
    <message id="reason_HASH_FAILURE">
        <source>The document was changed after it was signed.</source>
        <translation>The document was changed after it was signed.</translation>
    </message>
    <message id="reason_SIG_CRYPTO_FAILURE">
        <source>The signature value does not match the signer's key: the signature was altered or forged.</source>
        <translation>The signature value does not match the signer's key: the signature was altered or forged.</translation>
    </message>
    <message id="reason_REVOKED">
        <source>The signer's certificate had been revoked before the time the signature was made.</source>
        <translation>The signer's certificate had been revoked before the time the signature was made.</translation>
    </message>
    <message id="reason_EXPIRED">
        <source>The signature was made after the signer's certificate had expired.</source>
        <translation>The signature was made after the signer's certificate had expired.</translation>
    </message>
    <message id="reason_NOT_YET_VALID">
        <source>The signature was made before the signer's certificate became valid.</source>
        <translation>The signature was made before the signer's certificate became valid.</translation>
    </message>
    <message id="reason_SIG_CONSTRAINTS_FAILURE">
        <source>The document shows more than the signature covers, or the signature does not pass a check it must pass.</source>
        <translation>The document shows more than the signature covers, or the signature does not pass a check it must pass.</translation>
    </message>
    <message id="reason_CHAIN_CONSTRAINTS_FAILURE">
        <source>A certificate of the signer's chain may not be used the way the chain needs it.</source>
        <translation>A certificate of the signer's chain may not be used the way the chain needs it.</translation>
    </message>
    <message id="reason_CERTIFICATE_CHAIN_GENERAL_FAILURE">
        <source>The signer's certificate chain could not be checked.</source>
        <translation>The signer's certificate chain could not be checked.</translation>
    </message>
    <message id="reason_CRYPTO_CONSTRAINTS_FAILURE">
        <source>The signature uses an algorithm that is no longer considered secure.</source>
        <translation>The signature uses an algorithm that is no longer considered secure.</translation>
    </message>
    <message id="reason_NO_SIGNING_CERTIFICATE_FOUND">
        <source>The signer's certificate is not in the signature: who signed cannot be told.</source>
        <translation>The signer's certificate is not in the signature: who signed cannot be told.</translation>
    </message>
    <message id="reason_NO_CERTIFICATE_CHAIN_FOUND">
        <source>The signer's certificate does not lead to a certificate you trust: who signed cannot be confirmed.</source>
        <translation>The signer's certificate does not lead to a certificate you trust: who signed cannot be confirmed.</translation>
    </message>
    <message id="reason_REVOKED_NO_POE">
        <source>The signer's certificate has been revoked, and nothing proves that the signature was made before then.</source>
        <translation>The signer's certificate has been revoked, and nothing proves that the signature was made before then.</translation>
    </message>
    <message id="reason_REVOKED_CA_NO_POE">
        <source>A certificate of the signer's chain has been revoked, and nothing proves that the signature was made before then.</source>
        <translation>A certificate of the signer's chain has been revoked, and nothing proves that the signature was made before then.</translation>
    </message>
    <message id="reason_OUT_OF_BOUNDS_NO_POE">
        <source>A certificate of the signature has expired or is not yet valid, and nothing proves that the signature was made while it was valid.</source>
        <translation>A certificate of the signature has expired or is not yet valid, and nothing proves that the signature was made while it was valid.</translation>
    </message>
    <message id="reason_OUT_OF_BOUNDS_NOT_REVOKED">
        <source>The signer's certificate has expired, though it was never revoked; nothing proves that the signature was made before it expired.</source>
        <translation>The signer's certificate has expired, though it was never revoked; nothing proves that the signature was made before it expired.</translation>
    </message>
    <message id="reason_REVOCATION_OUT_OF_BOUNDS_NO_POE">
        <source>The revocation information is dated outside the certificate's validity, and nothing proves the signature's time.</source>
        <translation>The revocation information is dated outside the certificate's validity, and nothing proves the signature's time.</translation>
    </message>
    <message id="reason_CRYPTO_CONSTRAINTS_FAILURE_NO_POE">
        <source>The signature relies on an algorithm too weak to prove anything today, and nothing proves that it existed before the algorithm was given up.</source>
        <translation>The signature relies on an algorithm too weak to prove anything today, and nothing proves that it existed before the algorithm was given up.</translation>
    </message>
    <message id="reason_NO_POE">
        <source>Nothing proves that the signature existed at the moment it is judged at.</source>
        <translation>Nothing proves that the signature existed at the moment it is judged at.</translation>
    </message>
    <message id="reason_TRY_LATER">
        <source>Whether the signer's certificate is revoked could not be found out; try again later.</source>
        <translation>Whether the signer's certificate is revoked could not be found out; try again later.</translation>
    </message>
    <message id="reason_SIGNED_DATA_NOT_FOUND">
        <source>The signed document could not be found, so what was signed cannot be checked.</source>
        <translation>The signed document could not be found, so what was signed cannot be checked.</translation>
    </message>
</context>
</TS>
