<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
<context>
    <name></name>
    <message id="activeProvider">
        <source>Active Provider</source>
        <translation>Aktif Sağlayıcı</translation>
    </message>
    <message id="addCertFilesHint">
        <source>Add .crt/.cer files to assets/certs/ directory</source>
        <translation>assets/certs/ klasörüne .crt/.cer dosyaları ekleyin</translation>
    </message>
    <message id="appTagline">
        <source>Electronic Signature Application</source>
        <translation>Elektronik İmza Uygulaması</translation>
    </message>
    <message id="bridgeConsentProgram">
        <source>A program on this computer asks to sign a document with your token.</source>
        <translation>Bu bilgisayardaki bir program tokeninizle bir belge imzalamak istiyor.</translation>
    </message>
    <message id="bridgeConsentSign">
        <source>A page that says it is from %1 asks to sign a document with your token.</source>
        <translation>%1 adresinden olduğunu söyleyen bir sayfa tokeninizle bir belge imzalamak istiyor.</translation>
    </message>
    <message id="bridgeGrantRevoke">
        <source>Revoke</source>
        <translation>İzni kaldır</translation>
    </message>
    <message id="bridgeGrantSign">
        <source>%1 — may sign without asking</source>
        <translation>%1 — sormadan imzalayabilir</translation>
    </message>
    <message id="bridgeGrantTerminals">
        <source>%1 — may see the tokens</source>
        <translation>%1 — tokenleri görebilir</translation>
    </message>
    <message id="bridgeGrantsLabel">
        <source>Pages you allowed when asked</source>
        <translation>Sorulduğunda izin verdiğiniz sayfalar</translation>
    </message>
    <message id="browseTooltip">
        <source>Browse</source>
        <translation>Gözat</translation>
    </message>
    <message id="browserExtensionAutoInstallNote">
        <source>The extension is offered from your browser's store; your browser asks you to confirm the installation.</source>
        <translation>Eklenti tarayıcınızın mağazasından sunulur; kurulumu tarayıcınız onaylamanızı isteyerek yapar.</translation>
    </message>
    <message id="browserExtensionBrowserMissing">
        <source>Not installed</source>
        <translation>Kurulu değil</translation>
    </message>
    <message id="browserExtensionDialogSubtitle">
        <source>Install the Tavrel extension so that web pages can use your e-signature token.</source>
        <translation>Web sayfalarının e-imza tokenınızı kullanabilmesi için Tavrel eklentisini kurun.</translation>
    </message>
    <message id="browserExtensionDialogTitle">
        <source>Browser Extension</source>
        <translation>Tarayıcı Eklentisi</translation>
    </message>
    <message id="browserExtensionDontAskAgain">
        <source>Don't ask again</source>
        <translation>Bir daha sorma</translation>
    </message>
    <message id="browserExtensionInstall">
        <source>Install</source>
        <translation>Kur</translation>
    </message>
    <message id="browserExtensionOpenSafariSettings">
        <source>Open Safari Settings</source>
        <translation>Safari Ayarlarını Aç</translation>
    </message>
    <message id="browserExtensionSkip">
        <source>Skip</source>
        <translation>Atla</translation>
    </message>
    <message id="browserExtensionStatusInstalled">
        <source>Extension installed</source>
        <translation>Eklenti kurulu</translation>
    </message>
    <message id="browserExtensionStatusMissing">
        <source>Extension missing</source>
        <translation>Eklenti eksik</translation>
    </message>
    <message id="caBadge">
        <source>CA</source>
        <translation>CA</translation>
    </message>
    <message id="certAlgorithm">
        <source>Algorithm</source>
        <translation>Algoritma</translation>
    </message>
    <message id="certIssuer">
        <source>Issuer</source>
        <translation>Düzenleyen</translation>
    </message>
    <message id="certKeyUsage">
        <source>Key Usage</source>
        <translation>Anahtar Kullanımı</translation>
    </message>
    <message id="certSearchHint">
        <source>Search certificates...</source>
        <translation>Sertifika ara...</translation>
    </message>
    <message id="certSubject">
        <source>Subject</source>
        <translation>Konu</translation>
    </message>
    <message id="certThumbprint">
        <source>Thumbprint</source>
        <translation>Parmak İzi</translation>
    </message>
    <message id="certValidFrom">
        <source>Valid From</source>
        <translation>Geçerlilik Başlangıcı</translation>
    </message>
    <message id="certValidTo">
        <source>Valid To</source>
        <translation>Geçerlilik Bitişi</translation>
    </message>
    <message id="certificateChainHeader">
        <source>CERTIFICATE CHAIN</source>
        <translation>SERTİFİKA ZİNCİRİ</translation>
    </message>
    <message id="certificateStatusHeader">
        <source>CERTIFICATE STATUS</source>
        <translation>SERTİFİKA DURUMU</translation>
    </message>
    <message id="certificatesSubtitle">
        <source>Manage and inspect certificates</source>
        <translation>Sertifikaları yönetin ve inceleyin</translation>
    </message>
    <message id="chainIncomplete">
        <source>Chain is incomplete — missing intermediate or root.</source>
        <translation>Zincir eksik — ara veya kök sertifika yok.</translation>
    </message>
    <message id="checkCertificateTrusted">
        <source>Certificate trusted</source>
        <translation>Sertifika güvenilir</translation>
    </message>
    <message id="checkSignatureIntegrity">
        <source>Signature integrity</source>
        <translation>İmza bütünlüğü</translation>
    </message>
    <message id="checkTimestamped">
        <source>Timestamped</source>
        <translation>Zaman damgalı</translation>
    </message>
    <message id="clearCredentials">
        <source>Clear credentials</source>
        <translation>Kimlik bilgilerini temizle</translation>
    </message>
    <message id="commonCancel">
        <source>Cancel</source>
        <translation>Vazgeç</translation>
    </message>
    <message id="commonClose">
        <source>Close</source>
        <translation>Kapat</translation>
    </message>
    <message id="commonConnected">
        <source>Connected</source>
        <translation>Bağlı</translation>
    </message>
    <message id="commonDisconnected">
        <source>Disconnected</source>
        <translation>Bağlı değil</translation>
    </message>
    <message id="commonError">
        <source>Error</source>
        <translation>Hata</translation>
    </message>
    <message id="commonRefresh">
        <source>Refresh</source>
        <translation>Yenile</translation>
    </message>
    <message id="commonReset">
        <source>Reset</source>
        <translation>Sıfırla</translation>
    </message>
    <message id="commonRetry">
        <source>Retry</source>
        <translation>Tekrar Dene</translation>
    </message>
    <message id="commonSave">
        <source>Save</source>
        <translation>Kaydet</translation>
    </message>
    <message id="commonUninstall">
        <source>Uninstall</source>
        <translation>Kaldır</translation>
    </message>
    <message id="confirmButton">
        <source>Confirm</source>
        <translation>Onayla</translation>
    </message>
    <message id="confirmExitMessage">
        <source>Are you sure you want to close Tavrel?</source>
        <translation>Tavrel'ı kapatmak istediğinizden emin misiniz?</translation>
    </message>
    <message id="confirmExitNo">
        <source>Cancel</source>
        <translation>Vazgeç</translation>
    </message>
    <message id="confirmExitTitle">
        <source>Confirm Exit</source>
        <translation>Çıkış Onayı</translation>
    </message>
    <message id="confirmExitYes">
        <source>Yes, Close</source>
        <translation>Evet, Kapat</translation>
    </message>
    <message id="detectedDrivers">
        <source>Detected Drivers</source>
        <translation>Algılanan Sürücüler</translation>
    </message>
    <message id="detectedTokens">
        <source>DETECTED TOKENS</source>
        <translation>ALGILANAN TOKENLAR</translation>
    </message>
    <message id="enterCardPinSubtitle">
        <source>Enter the PIN for your signing certificate</source>
        <translation>İmza sertifikanızın PIN kodunu girin</translation>
    </message>
    <message id="enterCardPinTitle">
        <source>Enter Smart Card PIN</source>
        <translation>Akıllı Kart PIN'ini Girin</translation>
    </message>
    <message id="errorLoadingCerts">
        <source>Error Loading Certificates</source>
        <translation>Sertifikalar Yüklenirken Hata</translation>
    </message>
    <message id="errorsHeader">
        <source>ERRORS</source>
        <translation>HATALAR</translation>
    </message>
    <message id="expiredLabel">
        <source>Expired</source>
        <translation>Süresi Doldu</translation>
    </message>
    <message id="extensionIdsHint">
        <source>comma-separated Chrome/Edge extension IDs</source>
        <translation>virgülle ayrılmış Chrome/Edge eklenti kimlikleri</translation>
    </message>
    <message id="extensionIdsLabel">
        <source>Allowed extension IDs</source>
        <translation>İzin verilen eklenti kimlikleri</translation>
    </message>
    <message id="failShort">
        <source>FAIL</source>
        <translation>BAŞARISIZ</translation>
    </message>
    <message id="fileLabel">
        <source>File</source>
        <translation>Dosya</translation>
    </message>
    <message id="getStartedLabel">
        <source>Get Started</source>
        <translation>Başlayın</translation>
    </message>
    <message id="goToCertificatesTab">
        <source>Go to Certificates tab</source>
        <translation>Sertifikalar sekmesine gidin</translation>
    </message>
    <message id="goTokensTabLoginFirst">
        <source>Go to the Tokens tab, scan for tokens, and login with your PIN before loading certificates.</source>
        <translation>Sertifikaları yüklemeden önce Tokenlar sekmesine gidin, tokenları tarayın ve PIN'inizle giriş yapın.</translation>
    </message>
    <message id="goTokensTabMock">
        <source>Go to the Tokens tab to scan and load mock tokens.</source>
        <translation>Sahte tokenları taramak ve yüklemek için Tokenlar sekmesine gidin.</translation>
    </message>
    <message id="guideStep1Body">
        <source>Plug your USB smart card reader and insert your e-signature card.</source>
        <translation>USB akıllı kart okuyucunuzu takın ve e-imza kartınızı yerleştirin.</translation>
    </message>
    <message id="guideStep1Title">
        <source>Insert Smart Card</source>
        <translation>Akıllı Kartı Takın</translation>
    </message>
    <message id="guideStep2Body">
        <source>Go to Settings and select your CA's PKCS#11 library (e.g. e-Tuğra, KamuSM, e-Güven).</source>
        <translation>Ayarlar'a gidin ve sertifika sağlayıcınızın PKCS#11 kütüphanesini seçin (örn. e-Tuğra, KamuSM, e-Güven).</translation>
    </message>
    <message id="guideStep2Title">
        <source>Configure PKCS#11 Driver</source>
        <translation>PKCS#11 Sürücüsünü Yapılandırın</translation>
    </message>
    <message id="guideStep3Body">
        <source>Go to the Tokens tab, scan for tokens, and log in with your PIN.</source>
        <translation>Tokenlar sekmesine gidin, tokenları tarayın ve PIN'inizle giriş yapın.</translation>
    </message>
    <message id="guideStep3Title">
        <source>Scan &amp; Login</source>
        <translation>Tara ve Giriş Yap</translation>
    </message>
    <message id="guideStep4Body">
        <source>Go to the Sign tab, select a file and certificate, and sign.</source>
        <translation>İmzala sekmesine gidin, bir dosya ve sertifika seçin ve imzalayın.</translation>
    </message>
    <message id="guideStep4Title">
        <source>Sign Documents</source>
        <translation>Belgeleri İmzalayın</translation>
    </message>
    <message id="hardwareToken">
        <source>Hardware Token</source>
        <translation>Donanım Token</translation>
    </message>
    <message id="hashAlgorithmLabel">
        <source>Hash Algorithm</source>
        <translation>Özet Algoritması</translation>
    </message>
    <message id="hidePassword">
        <source>Hide password</source>
        <translation>Parolayı gizle</translation>
    </message>
    <message id="incompatibleDriverWarningTitle">
        <source>32-bit Driver Detected</source>
        <translation>32-bit Sürücü Algılandı</translation>
    </message>
    <message id="insertCardLoginFirst">
        <source>Insert your smart card into a USB reader, go to the Tokens tab, and login first.</source>
        <translation>Akıllı kartınızı bir USB okuyucuya takın, Tokenlar sekmesine gidin ve önce giriş yapın.</translation>
    </message>
    <message id="insertSmartCardHint">
        <source>Insert your smart card into a USB reader and click "Scan for Tokens".</source>
        <translation>Akıllı kartınızı bir USB okuyucuya takın ve "Token Tara"ya tıklayın.</translation>
    </message>
    <message id="loadingTrustedCerts">
        <source>Loading trusted CA certificates...</source>
        <translation>Güvenilir CA sertifikaları yükleniyor...</translation>
    </message>
    <message id="loginThenRefresh">
        <source>Login to your token first, then refresh to load certificates.</source>
        <translation>Önce tokenınıza giriş yapın, ardından sertifikaları yüklemek için yenileyin.</translation>
    </message>
    <message id="logsAllLevels">
        <source>All</source>
        <translation>Tümü</translation>
    </message>
    <message id="logsAllLevelsLabel">
        <source>All Levels</source>
        <translation>Tüm Seviyeler</translation>
    </message>
    <message id="logsClearConfirmBody">
        <source>This permanently deletes saved log files as well.</source>
        <translation>Bu işlem kaydedilmiş günlük dosyalarını da kalıcı olarak siler.</translation>
    </message>
    <message id="logsClearConfirmTitle">
        <source>Delete all logs?</source>
        <translation>Tüm günlükleri sil?</translation>
    </message>
    <message id="logsDelete">
        <source>Delete</source>
        <translation>Sil</translation>
    </message>
    <message id="logsExport">
        <source>Export</source>
        <translation>Dışa Aktar</translation>
    </message>
    <message id="logsExported">
        <source>Logs exported</source>
        <translation>Günlükler dışa aktarıldı</translation>
    </message>
    <message id="logsNoEntries">
        <source>No Log Entries</source>
        <translation>Günlük Kaydı Yok</translation>
    </message>
    <message id="logsNoEntriesSubtitle">
        <source>Logs will appear here as you use the application</source>
        <translation>Uygulamayı kullandıkça günlükler burada görünecek</translation>
    </message>
    <message id="logsOpenFolder">
        <source>Open Folder</source>
        <translation>Klasörü Aç</translation>
    </message>
    <message id="logsStoragePath">
        <source>Log files:</source>
        <translation>Günlük dosyaları:</translation>
    </message>
    <message id="logsTitle">
        <source>Diagnostics</source>
        <translation>Tanılama</translation>
    </message>
    <message id="mockProviderRadioSubtitle">
        <source>Use simulated certificates and signing for testing</source>
        <translation>Test için sahte sertifikalar ve imzalama kullan</translation>
    </message>
    <message id="mockProviderSubtitle">
        <source>Using simulated tokens. Switch to Native in Settings to use real USB tokens.</source>
        <translation>Sahte tokenlar kullanılıyor. Gerçek USB tokenları için Ayarlar'dan Yerel'e geçin.</translation>
    </message>
    <message id="mockProviderTitle">
        <source>Mock Provider (Development)</source>
        <translation>Sahte Sağlayıcı (Geliştirme)</translation>
    </message>
    <message id="nativeProviderRadioSubtitle">
        <source>Use real hardware token via PKCS#11 (e-Tuğra, KamuSM, e-Güven)</source>
        <translation>PKCS#11 üzerinden gerçek donanım token kullan (e-Tuğra, KamuSM, e-Güven)</translation>
    </message>
    <message id="nativeProviderSubtitle">
        <source>Using real hardware token via USB. Tokens listed below are detected from your PKCS#11 driver.</source>
        <translation>USB üzerinden gerçek donanım token kullanılıyor. Aşağıdaki tokenlar PKCS#11 sürücünüzden algılandı.</translation>
    </message>
    <message id="nativeProviderTitle">
        <source>Native Provider (USB Token)</source>
        <translation>Yerel Sağlayıcı (USB Token)</translation>
    </message>
    <message id="navCertificates">
        <source>Certificates</source>
        <translation>Sertifikalar</translation>
    </message>
    <message id="navHome">
        <source>Home</source>
        <translation>Anasayfa</translation>
    </message>
    <message id="navLogs">
        <source>Logs</source>
        <translation>Günlükler</translation>
    </message>
    <message id="navSettings">
        <source>Settings</source>
        <translation>Ayarlar</translation>
    </message>
    <message id="navSign">
        <source>Sign</source>
        <translation>İmzala</translation>
    </message>
    <message id="navTokens">
        <source>Tokens</source>
        <translation>Tokenlar</translation>
    </message>
    <message id="navVerify">
        <source>Verify</source>
        <translation>Doğrula</translation>
    </message>
    <message id="noCertificatesLoaded">
        <source>No certificates loaded</source>
        <translation>Yüklü sertifika yok</translation>
    </message>
    <message id="noMockTokenLoaded">
        <source>No Mock Token Loaded</source>
        <translation>Sahte Token Yüklenmedi</translation>
    </message>
    <message id="noPkcs11DriversFound">
        <source>No PKCS#11 drivers found. Install your smart card driver or browse manually.</source>
        <translation>PKCS#11 sürücüsü bulunamadı. Akıllı kart sürücünüzü kurun veya manuel olarak seçin.</translation>
    </message>
    <message id="noResults">
        <source>No Results</source>
        <translation>Sonuç Yok</translation>
    </message>
    <message id="noShort">
        <source>No</source>
        <translation>Hayır</translation>
    </message>
    <message id="noTokenCerts">
        <source>No Token Certificates</source>
        <translation>Token Sertifikası Yok</translation>
    </message>
    <message id="noTokenConnected">
        <source>No Token Connected</source>
        <translation>Token Bağlı Değil</translation>
    </message>
    <message id="noTokensDetected">
        <source>No Tokens Detected</source>
        <translation>Token Algılanmadı</translation>
    </message>
    <message id="noTokensSubtitleMock">
        <source>No smart card detected. Tap refresh.</source>
        <translation>Akıllı kart algılanmadı. Yenile'ye dokunun.</translation>
    </message>
    <message id="noTokensSubtitleNative">
        <source>No smart card detected. Check USB connection and PKCS#11 library path in Settings.</source>
        <translation>Akıllı kart algılanmadı. USB bağlantısını ve Ayarlardaki PKCS#11 kütüphane yolunu kontrol edin.</translation>
    </message>
    <message id="noTokensTitle">
        <source>No Tokens</source>
        <translation>Token Yok</translation>
    </message>
    <message id="noTrustedCerts">
        <source>No Trusted Certificates</source>
        <translation>Güvenilir Sertifika Yok</translation>
    </message>
    <message id="notYetValidLabel">
        <source>Not Yet Valid</source>
        <translation>Henüz Geçerli Değil</translation>
    </message>
    <message id="okShort">
        <source>OK</source>
        <translation>Tamam</translation>
    </message>
    <message id="passwordLabel">
        <source>Password</source>
        <translation>Parola</translation>
    </message>
    <message id="pinLabel">
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message id="pkcs11LibraryHeader">
        <source>PKCS#11 Library</source>
        <translation>PKCS#11 Kütüphanesi</translation>
    </message>
    <message id="pkcs11NotConfigured">
        <source>Not configured — Go to Settings</source>
        <translation>Yapılandırılmamış — Ayarlar bölümüne gidin</translation>
    </message>
    <message id="pkcs11NotConfiguredSubtitle">
        <source>Go to Settings → PKCS#11 Library and select your smart card driver DLL (e.g. eTugraPKCS11.dll, akisp11.dll, egpkcs11.dll)</source>
        <translation>Ayarlar → PKCS#11 Kütüphanesi yoluna gidin ve akıllı kart sürücü DLL'inizi seçin (örn. eTugraPKCS11.dll, akisp11.dll, egpkcs11.dll)</translation>
    </message>
    <message id="pkcs11NotConfiguredTitle">
        <source>PKCS#11 Library Not Configured</source>
        <translation>PKCS#11 Kütüphanesi Yapılandırılmadı</translation>
    </message>
    <message id="pkcs11PathHint">
        <source>Path to .dll file</source>
        <translation>.dll dosyasının yolu</translation>
    </message>
    <message id="pkcs11PathLabel">
        <source>PKCS#11 Library Path</source>
        <translation>PKCS#11 Kütüphane Yolu</translation>
    </message>
    <message id="pkcs11SelectHint">
        <source>Select your smart card driver DLL. Common paths for Turkish CAs:</source>
        <translation>Akıllı kart sürücü DLL'inizi seçin. Türk sertifika sağlayıcıları için yaygın yollar:</translation>
    </message>
    <message id="providerMock">
        <source>Mock Provider</source>
        <translation>Sahte Sağlayıcı</translation>
    </message>
    <message id="providerNative">
        <source>Native Provider (PKCS#11)</source>
        <translation>Yerel Sağlayıcı (PKCS#11)</translation>
    </message>
    <message id="providerStatus">
        <source>PROVIDER STATUS</source>
        <translation>SAĞLAYICI DURUMU</translation>
    </message>
    <message id="qualifiedCertificate">
        <source>Qualified Certificate</source>
        <translation>Nitelikli Sertifika</translation>
    </message>
    <message id="quickGuide">
        <source>QUICK GUIDE</source>
        <translation>HIZLI KILAVUZ</translation>
    </message>
    <message id="scanAgain">
        <source>Scan Again</source>
        <translation>Tekrar Tara</translation>
    </message>
    <message id="scanForTokens">
        <source>Scan for Tokens</source>
        <translation>Token Tara</translation>
    </message>
    <message id="scanningForTokens">
        <source>Scanning for connected tokens…</source>
        <translation>Bağlı tokenlar taranıyor…</translation>
    </message>
    <message id="scanningLabel">
        <source>Scanning...</source>
        <translation>Taranıyor...</translation>
    </message>
    <message id="serialNumber">
        <source>Serial Number</source>
        <translation>Seri Numarası</translation>
    </message>
    <message id="settingsAdvanced">
        <source>ADVANCED</source>
        <translation>GELİŞMİŞ</translation>
    </message>
    <message id="settingsAutoDetect">
        <source>Auto Detect</source>
        <translation>Otomatik Algıla</translation>
    </message>
    <message id="settingsBrowseTitle">
        <source>Select PKCS#11 Library</source>
        <translation>PKCS#11 Kütüphanesini Seçin</translation>
    </message>
    <message id="settingsBrowserBridge">
        <source>BROWSER BRIDGE (NATIVE MESSAGING)</source>
        <translation>TARAYICI KÖPRÜSÜ (NATIVE MESSAGING)</translation>
    </message>
    <message id="settingsBrowserBridgeHint">
        <source>Lets the Tavrel browser extension talk to this app via OS pipes — no WebSocket, no certs, no localhost server.</source>
        <translation>Tavrel tarayıcı eklentisinin bu uygulamayla işletim sistemi kanalları üzerinden konuşmasını sağlar — WebSocket, sertifika veya yerel sunucu gerekmez.</translation>
    </message>
    <message id="settingsCheckBrowserExtensions">
        <source>Check browser extensions</source>
        <translation>Tarayıcı eklentilerini denetle</translation>
    </message>
    <message id="settingsCheckBrowserExtensionsHint">
        <source>Scan your installed browsers and see whether the Tavrel extension is present.</source>
        <translation>Kurulu tarayıcılarınızı tarayın ve Tavrel eklentisinin kurulu olup olmadığını görün.</translation>
    </message>
    <message id="settingsCloseToTray">
        <source>Close to tray</source>
        <translation>Kapatınca tepsiye küçült</translation>
    </message>
    <message id="settingsCloseToTrayHint">
        <source>Keep Tavrel running in the tray when the window is closed</source>
        <translation>Pencere kapatıldığında Tavrel'ı tepside çalışır durumda tut</translation>
    </message>
    <message id="settingsInstallUpdate">
        <source>Install / Update</source>
        <translation>Kur / Güncelle</translation>
    </message>
    <message id="settingsLanguage">
        <source>LANGUAGE</source>
        <translation>DİL</translation>
    </message>
    <message id="settingsLanguageEnglish">
        <source>English</source>
        <translation>İngilizce</translation>
    </message>
    <message id="settingsLanguageTurkish">
        <source>Turkish</source>
        <translation>Türkçe</translation>
    </message>
    <message id="settingsLaunchAtStartup">
        <source>Launch at system startup</source>
        <translation>Sistem açılışında başlat</translation>
    </message>
    <message id="settingsLaunchAtStartupHint">
        <source>Start Tavrel automatically when you sign in to your computer</source>
        <translation>Bilgisayarınızda oturum açtığınızda Tavrel'ı otomatik olarak başlat</translation>
    </message>
    <message id="settingsMinimizeToTray">
        <source>Minimize to tray</source>
        <translation>Tepsiye küçült</translation>
    </message>
    <message id="settingsMinimizeToTrayHint">
        <source>Hide the window to the system tray when minimized</source>
        <translation>Küçültüldüğünde pencereyi sistem tepsisine gizle</translation>
    </message>
    <message id="settingsNoBrowsersDetected">
        <source>No supported browsers detected.</source>
        <translation>Desteklenen tarayıcı bulunamadı.</translation>
    </message>
    <message id="settingsPkcs11">
        <source>PKCS#11 LIBRARY</source>
        <translation>PKCS#11 KÜTÜPHANESİ</translation>
    </message>
    <message id="settingsProvider">
        <source>PROVIDER</source>
        <translation>SAĞLAYICI</translation>
    </message>
    <message id="settingsSaved">
        <source>Settings saved</source>
        <translation>Ayarlar kaydedildi</translation>
    </message>
    <message id="settingsShowDiagnostics">
        <source>Show Diagnostics</source>
        <translation>Tanılamayı Göster</translation>
    </message>
    <message id="settingsSignatureDefaults">
        <source>SIGNATURE DEFAULTS</source>
        <translation>İMZA VARSAYILANLARI</translation>
    </message>
    <message id="settingsStartMinimized">
        <source>Start minimized to tray</source>
        <translation>Tepsiye küçültülmüş başlat</translation>
    </message>
    <message id="settingsStartMinimizedHint">
        <source>When launched, hide the window and only show the tray icon</source>
        <translation>Başlatıldığında pencereyi gizle ve yalnızca tepsi simgesini göster</translation>
    </message>
    <message id="settingsSubtitle">
        <source>Configure application preferences</source>
        <translation>Uygulama tercihlerini yapılandırın</translation>
    </message>
    <message id="settingsTrayAndStartup">
        <source>SYSTEM TRAY &amp; STARTUP</source>
        <translation>SİSTEM TEPSİSİ VE BAŞLATMA</translation>
    </message>
    <message id="settingsTsa">
        <source>TIMESTAMP SERVER (TSA)</source>
        <translation>ZAMAN DAMGASI SUNUCUSU (TSA)</translation>
    </message>
    <message id="settingsTsaAuth">
        <source>TSA AUTHENTICATION (OPTIONAL)</source>
        <translation>TSA KİMLİK DOĞRULAMASI (İSTEĞE BAĞLI)</translation>
    </message>
    <message id="settingsTsaCredsHint">
        <source>Stored encrypted on this device. Used as HTTP Basic Auth when contacting the TSA.</source>
        <translation>Bu cihazda şifreli saklanır. TSA ile iletişimde HTTP Basic Auth olarak kullanılır.</translation>
    </message>
    <message id="settingsTsaRequiredHint">
        <source>Required for signature levels T, LT, LTA. Select a Turkish CA TSA endpoint:</source>
        <translation>T, LT, LTA imza seviyeleri için gereklidir. Bir Türk sertifika sağlayıcısının TSA adresini seçin:</translation>
    </message>
    <message id="showPassword">
        <source>Show password</source>
        <translation>Parolayı göster</translation>
    </message>
    <message id="signChangeFile">
        <source>Change file</source>
        <translation>Dosyayı değiştir</translation>
    </message>
    <message id="signFileTypeHint">
        <source>PDF, XML, or any file type</source>
        <translation>PDF, XML veya herhangi bir dosya türü</translation>
    </message>
    <message id="signGoSelectCert">
        <source>Go to Certificates tab and select a signing certificate</source>
        <translation>Sertifikalar sekmesine gidin ve bir imza sertifikası seçin</translation>
    </message>
    <message id="signNoCertSelected">
        <source>No certificate selected</source>
        <translation>Sertifika seçilmedi</translation>
    </message>
    <message id="signReasonHint">
        <source>e.g., Approved, Reviewed</source>
        <translation>örn. Onaylandı, İncelendi</translation>
    </message>
    <message id="signReasonLabel">
        <source>Reason for signing</source>
        <translation>İmzalama nedeni</translation>
    </message>
    <message id="signSelectCertFirst">
        <source>Please select a certificate first</source>
        <translation>Lütfen önce bir sertifika seçin</translation>
    </message>
    <message id="signSelectFile">
        <source>Click to select a file</source>
        <translation>Dosya seçmek için tıklayın</translation>
    </message>
    <message id="signStep1">
        <source>STEP 1: SELECT FILE</source>
        <translation>ADIM 1: DOSYA SEÇ</translation>
    </message>
    <message id="signStep2">
        <source>STEP 2: SIGNATURE TYPE</source>
        <translation>ADIM 2: İMZA TÜRÜ</translation>
    </message>
    <message id="signStep3">
        <source>STEP 3: SIGNATURE LEVEL</source>
        <translation>ADIM 3: İMZA SEVİYESİ</translation>
    </message>
    <message id="signStep4">
        <source>STEP 4: CERTIFICATE</source>
        <translation>ADIM 4: SERTİFİKA</translation>
    </message>
    <message id="signStep5">
        <source>STEP 5: OPTIONAL</source>
        <translation>ADIM 5: İSTEĞE BAĞLI</translation>
    </message>
    <message id="signSubtitle">
        <source>Select a file and sign it with your certificate</source>
        <translation>Bir dosya seçin ve sertifikanızla imzalayın</translation>
    </message>
    <message id="signSuccess">
        <source>Document Signed Successfully</source>
        <translation>Belge Başarıyla İmzalandı</translation>
    </message>
    <message id="signTitle">
        <source>Sign Document</source>
        <translation>Belge İmzala</translation>
    </message>
    <message id="signatureLevelLabel">
        <source>Signature Level</source>
        <translation>İmza Seviyesi</translation>
    </message>
    <message id="signerCertificateHeader">
        <source>SIGNER CERTIFICATE</source>
        <translation>İMZALAYAN SERTİFİKA</translation>
    </message>
    <message id="signingInProgress">
        <source>Signing in progress…</source>
        <translation>İmzalanıyor…</translation>
    </message>
    <message id="signingTimeLabel">
        <source>Signing Time</source>
        <translation>İmzalama Zamanı</translation>
    </message>
    <message id="slotIndex">
        <source>Slot Index</source>
        <translation>Yuva Numarası</translation>
    </message>
    <message id="softwareToken">
        <source>Software Token</source>
        <translation>Yazılım Token</translation>
    </message>
    <message id="stateEmpty">
        <source>Empty</source>
        <translation>Boş</translation>
    </message>
    <message id="stateLabelShort">
        <source>State</source>
        <translation>Durum</translation>
    </message>
    <message id="stateTokenPresent">
        <source>Token Present</source>
        <translation>Token Mevcut</translation>
    </message>
    <message id="stateTokenReady">
        <source>Ready</source>
        <translation>Hazır</translation>
    </message>
    <message id="tokenCertsTab">
        <source>Token Certificates</source>
        <translation>Token Sertifikaları</translation>
    </message>
    <message id="tokenDetectionFailed">
        <source>Token Detection Failed</source>
        <translation>Token Algılama Başarısız</translation>
    </message>
    <message id="tokenError">
        <source>Token Error</source>
        <translation>Token Hatası</translation>
    </message>
    <message id="tokenLogin">
        <source>Login</source>
        <translation>Giriş Yap</translation>
    </message>
    <message id="tokenLogout">
        <source>Logout</source>
        <translation>Çıkış Yap</translation>
    </message>
    <message id="tokenNotInitialized">
        <source>Not initialised</source>
        <translation>Başlatılmamış</translation>
    </message>
    <message id="tokenNotReady">
        <source>Token Not Ready</source>
        <translation>Token Hazır Değil</translation>
    </message>
    <message id="tokenStatusHeader">
        <source>TOKEN STATUS</source>
        <translation>TOKEN DURUMU</translation>
    </message>
    <message id="tokenTypeLabel">
        <source>Type</source>
        <translation>Tür</translation>
    </message>
    <message id="tokensSubtitle">
        <source>Manage connected smart cards and USB tokens</source>
        <translation>Bağlı akıllı kartları ve USB tokenları yönetin</translation>
    </message>
    <message id="tokensTitle">
        <source>USB Tokens</source>
        <translation>USB Tokenlar</translation>
    </message>
    <message id="trayCertificates">
        <source>Certificates</source>
        <translation>Sertifikalar</translation>
    </message>
    <message id="trayCloseToTray">
        <source>Close to tray</source>
        <translation>Kapatınca tepsiye gönder</translation>
    </message>
    <message id="trayExit">
        <source>Exit</source>
        <translation>Çıkış</translation>
    </message>
    <message id="trayMinimizeToTray">
        <source>Minimize to tray</source>
        <translation>Küçültünce tepsiye gönder</translation>
    </message>
    <message id="trayOpen">
        <source>Open Tavrel</source>
        <translation>Tavrel'i aç</translation>
    </message>
    <message id="traySettings">
        <source>Settings</source>
        <translation>Ayarlar</translation>
    </message>
    <message id="traySign">
        <source>Sign a document…</source>
        <translation>Belge imzala…</translation>
    </message>
    <message id="trayTokens">
        <source>USB Tokens</source>
        <translation>USB Tokenler</translation>
    </message>
    <message id="trayVerify">
        <source>Verify signature…</source>
        <translation>İmza doğrula…</translation>
    </message>
    <message id="trustStoreEmpty">
        <source>No certificates downloaded yet.</source>
        <translation>Henüz sertifika indirilmedi.</translation>
    </message>
    <message id="trustStoreLocalPath">
        <source>Local path</source>
        <translation>Yerel yol</translation>
    </message>
    <message id="trustStoreRefresh">
        <source>Refresh from Server</source>
        <translation>Sunucudan Yenile</translation>
    </message>
    <message id="trustStoreTitle">
        <source>Trusted Certificates</source>
        <translation>Güvenilir Sertifikalar</translation>
    </message>
    <message id="trustedAnchor">
        <source>trusted</source>
        <translation>güvenilir</translation>
    </message>
    <message id="trustedCertsTab">
        <source>Trusted Certificates</source>
        <translation>Güvenilir Sertifikalar</translation>
    </message>
    <message id="tsaPasswordHint">
        <source>TSA account password</source>
        <translation>TSA hesap parolası</translation>
    </message>
    <message id="tsaUrlHint">
        <source>e.g. https://freetsa.org/tsr</source>
        <translation>örn. https://tsa.kamusm.gov.tr</translation>
    </message>
    <message id="tsaUrlLabel">
        <source>TSA URL</source>
        <translation>TSA Adresi</translation>
    </message>
    <message id="tsaUsernameHint">
        <source>TSA account username</source>
        <translation>TSA hesap kullanıcı adı</translation>
    </message>
    <message id="unknownToken">
        <source>Unknown Token</source>
        <translation>Bilinmeyen Token</translation>
    </message>
    <message id="untrustedLabel">
        <source>Untrusted</source>
        <translation>Güvenilmez</translation>
    </message>
    <message id="updatesAvailable">
        <source>Update available</source>
        <translation>Güncelleme mevcut</translation>
    </message>
    <message id="updatesCheck">
        <source>Check for Updates</source>
        <translation>Güncellemeleri Denetle</translation>
    </message>
    <message id="updatesCurrent">
        <source>Current version</source>
        <translation>Mevcut sürüm</translation>
    </message>
    <message id="updatesDownload">
        <source>Download and Install</source>
        <translation>İndir ve Kur</translation>
    </message>
    <message id="updatesDownloading">
        <source>Downloading…</source>
        <translation>İndiriliyor…</translation>
    </message>
    <message id="updatesForceUpdate">
        <source>This is a required update</source>
        <translation>Bu sürüm zorunlu güncellemedir</translation>
    </message>
    <message id="updatesInstalling">
        <source>Installing, the app will restart…</source>
        <translation>Kuruluyor, uygulama yeniden başlatılacak…</translation>
    </message>
    <message id="updatesLatest">
        <source>Latest version</source>
        <translation>En son sürüm</translation>
    </message>
    <message id="updatesReleaseNotes">
        <source>Release notes</source>
        <translation>Sürüm notları</translation>
    </message>
    <message id="updatesTitle">
        <source>App Update</source>
        <translation>Uygulama Güncellemesi</translation>
    </message>
    <message id="updatesUpToDate">
        <source>Your app is up to date.</source>
        <translation>Uygulamanız güncel.</translation>
    </message>
    <message id="usernameLabel">
        <source>Username</source>
        <translation>Kullanıcı Adı</translation>
    </message>
    <message id="validLabel">
        <source>Valid</source>
        <translation>Geçerli</translation>
    </message>
    <message id="verifyDetachedHeader">
        <source>DETACHED SIGNATURE FILE (FOR CADES)</source>
        <translation>AYRIK İMZA DOSYASI (CADES İÇİN)</translation>
    </message>
    <message id="verifyError">
        <source>Verification Error</source>
        <translation>Doğrulama Hatası</translation>
    </message>
    <message id="verifyOriginalFileHeader">
        <source>ORIGINAL FILE (OR SIGNED PDF / XML)</source>
        <translation>ORİJİNAL DOSYA (VEYA İMZALANMIŞ PDF / XML)</translation>
    </message>
    <message id="verifyParsingMessage">
        <source>Reading and checking the signature…</source>
        <translation>İmza okunuyor ve denetleniyor…</translation>
    </message>
    <message id="verifySaveSignedDocument">
        <source>Save the signed document</source>
        <translation>İmzalı belgeyi kaydet</translation>
    </message>
    <message id="verifySavedTo">
        <source>Saved the signed document: %1</source>
        <translation>İmzalı belge kaydedildi: %1</translation>
    </message>
    <message id="verifySelectDetachedLabel">
        <source>Select the .p7s signature file</source>
        <translation>.p7s imza dosyasını seçin</translation>
    </message>
    <message id="verifySelectOriginalLabel">
        <source>Select the original or signed file</source>
        <translation>Orijinal veya imzalı dosyayı seçin</translation>
    </message>
    <message id="verifySerial">
        <source>Serial</source>
        <translation>Seri No</translation>
    </message>
    <message id="verifySignatureTypeHeader">
        <source>SIGNATURE TYPE (AUTO-DETECTED)</source>
        <translation>İMZA TÜRÜ (OTOMATİK ALGILANDI)</translation>
    </message>
    <message id="verifySubtitle">
        <source>Check a signed document's signature and certificate chain</source>
        <translation>İmzalı bir belgenin imzasını ve sertifika zincirini denetleyin</translation>
    </message>
    <message id="verifyTitle">
        <source>Verify Signature</source>
        <translation>İmza Doğrula</translation>
    </message>
    <message id="verifyTypeAuto">
        <source>Automatic</source>
        <translation>Otomatik</translation>
    </message>
    <message id="verifyValid">
        <source>Signature Valid</source>
        <translation>İmza Geçerli</translation>
    </message>
    <message id="verifyVerifying">
        <source>Verifying…</source>
        <translation>Doğrulanıyor…</translation>
    </message>
    <message id="viewLabel">
        <source>View</source>
        <translation>Görüntüle</translation>
    </message>
    <message id="warningsHeader">
        <source>WARNINGS</source>
        <translation>UYARILAR</translation>
    </message>
    <message id="welcome">
        <source>Welcome</source>
        <translation>Hoş Geldiniz</translation>
    </message>
    <message id="anchoredTo">
        <source>Anchored: %1</source>
        <translation>Köklendirildi: %1</translation>
    </message>
    <message id="issuedBy">
        <source>issued by %1</source>
        <translation>düzenleyen: %1</translation>
    </message>
    <message id="foundCount">
        <source>%1 found</source>
        <translation>%1 bulundu</translation>
    </message>
    <message id="certificatesLoaded">
        <source>%1 certificate(s) loaded</source>
        <translation>%1 sertifika yüklendi</translation>
    </message>
    <message id="trustStoreCount">
        <source>%1 certificate(s)</source>
        <translation>%1 sertifika</translation>
    </message>
    <message id="driversFoundOnSystem">
        <source>%1 PKCS#11 driver(s) found on this system:</source>
        <translation>Bu sistemde %1 PKCS#11 sürücüsü bulundu:</translation>
    </message>
    <message id="driverSelectedNative">
        <source>%1 driver selected and provider set to Native.</source>
        <translation>%1 sürücüsü seçildi ve sağlayıcı Yerel olarak ayarlandı.</translation>
    </message>
    <message id="incompatibleDriverWarningSubtitle">
        <source>A 32-bit PKCS#11 driver was found on your system (%1), but this app runs as 64-bit and cannot load it. Please install the 64-bit version from the vendor's website.</source>
        <translation>Sisteminizde 32-bit PKCS#11 sürücüsü bulundu (%1), ancak uygulama 64-bit çalışmaktadır ve bu sürücüyü yükleyemez. Lütfen üreticinin web sitesinden 64-bit sürümü indirip kurun.</translation>
    </message>
    <message id="enterPinFor">
        <source>Enter PIN for %1 %2</source>
        <translation>%1 %2 için PIN girin</translation>
    </message>
    <message id="loginToToken">
        <source>Login to %1</source>
        <translation>%1 tokenına giriş</translation>
    </message>
    <message id="loggedInTo">
        <source>Logged in to %1</source>
        <translation>%1 tokenına giriş yapıldı</translation>
    </message>
    <message id="loggedOutFrom">
        <source>Logged out from %1</source>
        <translation>%1 tokenından çıkış yapıldı</translation>
    </message>
    <message id="noResultsMatch">
        <source>No certificates match "%1"</source>
        <translation>"%1" ile eşleşen sertifika yok</translation>
    </message>
    <message id="signOutput">
        <source>Output: %1</source>
        <translation>Çıktı: %1</translation>
    </message>
    <message id="bridgeAllowOnce">
        <source>Allow once</source>
        <translation>Bir kez izin ver</translation>
    </message>
    <message id="bridgeAlwaysAllow">
        <source>Always allow</source>
        <translation>Her zaman izin ver</translation>
    </message>
    <message id="bridgeConsentFile">
        <source>File: %1</source>
        <translation>Dosya: %1</translation>
    </message>
    <message id="bridgeConsentMessage">
        <source>A page that says it is from %1 asks to see your signature tokens.</source>
        <translation>%1 adresinden olduğunu söyleyen bir sayfa imza tokenlerinizi görmek istiyor.</translation>
    </message>
    <message id="bridgeConsentTitle">
        <source>Signature request from a web page</source>
        <translation>Web sayfasından imza isteği</translation>
    </message>
    <message id="bridgeRefuse">
        <source>Refuse</source>
        <translation>Reddet</translation>
    </message>
    <message id="pinConfirmAgain">
        <source>Confirm again</source>
        <translation>Tekrar onayla</translation>
    </message>
    <message id="pinLockedMessage">
        <source>The token's PIN is locked. Unlock it with the PUK, or ask the card's issuer.</source>
        <translation>Tokenin PIN'i kilitli. PUK ile açın ya da kartı veren kuruma başvurun.</translation>
    </message>
    <message id="pinPadPrompt">
        <source>Enter the PIN on the card reader's keypad.</source>
        <translation>PIN'i kart okuyucunun tuş takımından girin.</translation>
    </message>
    <message id="pinWarningCountLow">
        <source>A wrong PIN was entered before.</source>
        <translation>Daha önce yanlış bir PIN girildi.</translation>
    </message>
    <message id="pinWarningFinalTry">
        <source>Last try: a wrong PIN now locks the token.</source>
        <translation>Son deneme: yanlış bir PIN şimdi tokeni kilitler.</translation>
    </message>
    <message id="verifyCovers">
        <source>Covers: %1</source>
        <translation>Kapsam: %1</translation>
    </message>
    <message id="signFilesChosen">
        <source>%1 files</source>
        <translation>%1 dosya</translation>
    </message>
    <message id="signBatchProgress">
        <source>Signing file %1 of %2… %3%</source>
        <translation>%2 dosyadan %1. dosya imzalanıyor… %3%</translation>
    </message>
    <message id="signBatchDone">
        <source>%1 of %2 files signed.</source>
        <translation>%2 dosyadan %1 tanesi imzalandı.</translation>
    </message>
    <message id="level_baseline_b">
        <source>Basic</source>
        <translation>Temel</translation>
    </message>
    <message id="level_baseline_t">
        <source>With Timestamp</source>
        <translation>Zaman Damgalı</translation>
    </message>
    <message id="level_baseline_lt">
        <source>Long Term</source>
        <translation>Uzun Süreli</translation>
    </message>
    <message id="level_baseline_lta">
        <source>Long Term with Archive</source>
        <translation>Arşivli Uzun Süreli</translation>
    </message>
    <message id="level_extended_c">
        <source>Complete (CRL/OCSP refs)</source>
        <translation>Tam (CRL/OCSP referansları)</translation>
    </message>
    <message id="level_extended_x">
        <source>Timestamped References</source>
        <translation>Zaman Damgalı Referanslar</translation>
    </message>
    <message id="level_extended_xl">
        <source>Extended Long Form</source>
        <translation>Genişletilmiş Uzun Biçim</translation>
    </message>
    <message id="level_baseline_lta_tsa">
        <source>Long Term Archive + TSA</source>
        <translation>Uzun Süreli Arşiv + TSA</translation>
    </message>
    <message id="driverArchMismatch">
        <source>%1 DLL, %2 app — install %2 build</source>
        <translation>%1 DLL, %2 uygulama — %2 sürümünü kurun</translation>
    </message>
    <message id="logsExportFailed">
        <source>The logs could not be written to %1: %2.</source>
        <translation>Günlükler %1 dosyasına yazılamadı: %2.</translation>
    </message>
    <message id="logsSearchHint">
        <source>Search logs</source>
        <translation>Günlüklerde ara</translation>
    </message>
    <message id="settingsNotSaved">
        <source>The settings could not be saved: %1</source>
        <translation>Ayarlar kaydedilemedi: %1</translation>
    </message>
    <message id="makerServerInvalid">
        <source>"%1" is not a server name (host or host:port).</source>
        <translation>"%1" geçerli bir sunucu adı değil (sunucu veya sunucu:port).</translation>
    </message>
    <message id="makerServerLabel">
        <source>Update and trust-list server</source>
        <translation>Güncelleme ve güven listesi sunucusu</translation>
    </message>
    <message id="makerServerHint">
        <source>Asked over HTTPS for the trusted certificates and for updates. Press Enter or Save to store it.</source>
        <translation>Güvenilir sertifikalar ve güncellemeler için HTTPS üzerinden sorulur. Kaydetmek için Enter'a ya da Kaydet'e basın.</translation>
    </message>
    <message id="bridgeOriginsLabel">
        <source>Web pages allowed to use the token (local HTTP bridge)</source>
        <translation>Tokenı kullanmasına izin verilen web sayfaları (yerel HTTP köprüsü)</translation>
    </message>
    <message id="bridgeOriginsHint">
        <source>Origins such as https://portal.example.com.tr; any other page is asked about first.</source>
        <translation>https://portal.example.com.tr gibi kaynaklar; diğer sayfalar için önce size sorulur.</translation>
    </message>
    <message id="bridgeOriginAdd">
        <source>Add</source>
        <translation>Ekle</translation>
    </message>
    <message id="bridgeOriginRemove">
        <source>Remove</source>
        <translation>Kaldır</translation>
    </message>
    <message id="bridgeOriginInvalid">
        <source>"%1" is not a web origin (https://host or https://host:port).</source>
        <translation>"%1" geçerli bir web kaynağı değil (https://sunucu veya https://sunucu:port).</translation>
    </message>
    <message id="requireRevocationLabel">
        <source>Require a revocation check</source>
        <translation>İptal denetimini zorunlu tut</translation>
    </message>
    <message id="requireRevocationHint">
        <source>A signature whose certificate's revocation cannot be checked is left undecided instead of valid.</source>
        <translation>Sertifikasının iptal durumu denetlenemeyen bir imza geçerli sayılmaz, belirsiz bırakılır.</translation>
    </message>
    <message id="revocationAgeLabel">
        <source>Maximum age of a revocation answer without a next update (hours)</source>
        <translation>Sonraki güncelleme zamanı olmayan iptal yanıtının en fazla yaşı (saat)</translation>
    </message>
    <message id="outputFolderLabel">
        <source>Folder for signed files</source>
        <translation>İmzalı dosyaların klasörü</translation>
    </message>
    <message id="outputFolderHint">
        <source>Beside the original file</source>
        <translation>Orijinal dosyanın yanında</translation>
    </message>
    <message id="outputFolderBrowse">
        <source>Choose the folder for signed files</source>
        <translation>İmzalı dosyalar için klasör seçin</translation>
    </message>
    <message id="outputFolderMissing">
        <source>The folder %1 does not exist; signed files stay beside their originals.</source>
        <translation>%1 klasörü yok; imzalı dosyalar orijinallerinin yanında kalır.</translation>
    </message>
    <message id="stampShow">
        <source>Show the signature on the page</source>
        <translation>İmzayı sayfada göster</translation>
    </message>
    <message id="stampPage">
        <source>Page</source>
        <translation>Sayfa</translation>
    </message>
    <message id="stampPosition">
        <source>Position</source>
        <translation>Konum</translation>
    </message>
    <message id="stampBottomRight">
        <source>Bottom right</source>
        <translation>Sağ alt</translation>
    </message>
    <message id="stampBottomLeft">
        <source>Bottom left</source>
        <translation>Sol alt</translation>
    </message>
    <message id="stampTopRight">
        <source>Top right</source>
        <translation>Sağ üst</translation>
    </message>
    <message id="stampTopLeft">
        <source>Top left</source>
        <translation>Sol üst</translation>
    </message>
    <message id="stampPicture">
        <source>Picture (PNG, optional)</source>
        <translation>Resim (PNG, isteğe bağlı)</translation>
    </message>
    <message id="stampChoosePicture">
        <source>Choose a picture</source>
        <translation>Resim seçin</translation>
    </message>
    <message id="stampNoPicture">
        <source>No picture</source>
        <translation>Resim yok</translation>
    </message>
    <message id="stampRemovePicture">
        <source>Remove the picture</source>
        <translation>Resmi kaldır</translation>
    </message>
    <message id="verdictValid">
        <source>Signature is valid</source>
        <translation>İmza geçerli</translation>
    </message>
    <message id="verdictInvalid">
        <source>Signature is invalid</source>
        <translation>İmza geçersiz</translation>
    </message>
    <message id="verdictIndeterminate">
        <source>Signature cannot be confirmed</source>
        <translation>İmza doğrulanamadı</translation>
    </message>
    <message id="verifyAsOf">
        <source>Judge as of a past moment</source>
        <translation>Geçmiş bir ana göre değerlendir</translation>
    </message>
    <message id="verifyAsOfHint">
        <source>For an old document whose certificate has expired since: the signature is judged as of this moment, with the proofs of time the document carries.</source>
        <translation>Sertifikasının süresi sonradan dolmuş eski bir belge için: imza, belgenin taşıdığı zaman kanıtlarıyla bu ana göre değerlendirilir.</translation>
    </message>
    <message id="reason_FORMAT_FAILURE">
        <source>The signature is malformed or was altered: it does not have the structure a signature must have.</source>
        <translation>İmza bozuk ya da değiştirilmiş: bir imzanın sahip olması gereken yapıda değil.</translation>
    </message>
    <message id="reason_HASH_FAILURE">
        <source>The document was changed after it was signed.</source>
        <translation>Belge imzalandıktan sonra değiştirilmiş.</translation>
    </message>
    <message id="reason_SIG_CRYPTO_FAILURE">
        <source>The signature value does not match the signer's key: the signature was altered or forged.</source>
        <translation>İmza değeri imzalayanın anahtarıyla eşleşmiyor: imza değiştirilmiş ya da sahte.</translation>
    </message>
    <message id="reason_REVOKED">
        <source>The signer's certificate had been revoked before the time the signature was made.</source>
        <translation>İmzalayanın sertifikası, imzanın atıldığı zamandan önce iptal edilmiş.</translation>
    </message>
    <message id="reason_EXPIRED">
        <source>The signature was made after the signer's certificate had expired.</source>
        <translation>İmza, imzalayanın sertifikasının süresi dolduktan sonra atılmış.</translation>
    </message>
    <message id="reason_NOT_YET_VALID">
        <source>The signature was made before the signer's certificate became valid.</source>
        <translation>İmza, imzalayanın sertifikası geçerli olmadan önce atılmış.</translation>
    </message>
    <message id="reason_SIG_CONSTRAINTS_FAILURE">
        <source>The document shows more than the signature covers, or the signature does not pass a check it must pass.</source>
        <translation>Belge imzanın kapsadığından fazlasını gösteriyor ya da imza geçmesi gereken bir denetimi geçemiyor.</translation>
    </message>
    <message id="reason_CHAIN_CONSTRAINTS_FAILURE">
        <source>A certificate of the signer's chain may not be used the way the chain needs it.</source>
        <translation>İmzalayanın sertifika zincirindeki bir sertifika, zincirin gerektirdiği şekilde kullanılamaz.</translation>
    </message>
    <message id="reason_CERTIFICATE_CHAIN_GENERAL_FAILURE">
        <source>The signer's certificate chain could not be checked.</source>
        <translation>İmzalayanın sertifika zinciri denetlenemedi.</translation>
    </message>
    <message id="reason_CRYPTO_CONSTRAINTS_FAILURE">
        <source>The signature uses an algorithm that is no longer considered secure.</source>
        <translation>İmza artık güvenli sayılmayan bir algoritma kullanıyor.</translation>
    </message>
    <message id="reason_NO_SIGNING_CERTIFICATE_FOUND">
        <source>The signer's certificate is not in the signature: who signed cannot be told.</source>
        <translation>İmzalayanın sertifikası imzada yok: kimin imzaladığı bilinemiyor.</translation>
    </message>
    <message id="reason_NO_CERTIFICATE_CHAIN_FOUND">
        <source>The signer's certificate does not lead to a certificate you trust: who signed cannot be confirmed.</source>
        <translation>İmzalayanın sertifikası güvendiğiniz bir sertifikaya bağlanmıyor: kimin imzaladığı doğrulanamıyor.</translation>
    </message>
    <message id="reason_REVOKED_NO_POE">
        <source>The signer's certificate has been revoked, and nothing proves that the signature was made before then.</source>
        <translation>İmzalayanın sertifikası iptal edilmiş ve imzanın bundan önce atıldığını kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_REVOKED_CA_NO_POE">
        <source>A certificate of the signer's chain has been revoked, and nothing proves that the signature was made before then.</source>
        <translation>İmzalayanın sertifika zincirindeki bir sertifika iptal edilmiş ve imzanın bundan önce atıldığını kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_OUT_OF_BOUNDS_NO_POE">
        <source>A certificate of the signature has expired or is not yet valid, and nothing proves that the signature was made while it was valid.</source>
        <translation>İmzadaki bir sertifikanın süresi dolmuş ya da henüz geçerli değil ve imzanın sertifika geçerliyken atıldığını kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_OUT_OF_BOUNDS_NOT_REVOKED">
        <source>The signer's certificate has expired, though it was never revoked; nothing proves that the signature was made before it expired.</source>
        <translation>İmzalayanın sertifikasının süresi dolmuş, ancak hiç iptal edilmemiş; imzanın süre dolmadan atıldığını kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_REVOCATION_OUT_OF_BOUNDS_NO_POE">
        <source>The revocation information is dated outside the certificate's validity, and nothing proves the signature's time.</source>
        <translation>İptal bilgisi sertifikanın geçerlilik süresi dışında tarihlenmiş ve imzanın zamanını kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_CRYPTO_CONSTRAINTS_FAILURE_NO_POE">
        <source>The signature relies on an algorithm too weak to prove anything today, and nothing proves that it existed before the algorithm was given up.</source>
        <translation>İmza bugün hiçbir şeyi kanıtlayamayacak kadar zayıf bir algoritmaya dayanıyor ve algoritma bırakılmadan önce var olduğunu kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_NO_POE">
        <source>Nothing proves that the signature existed at the moment it is judged at.</source>
        <translation>İmzanın değerlendirildiği anda var olduğunu kanıtlayan bir şey yok.</translation>
    </message>
    <message id="reason_TRY_LATER">
        <source>Whether the signer's certificate is revoked could not be found out; try again later.</source>
        <translation>İmzalayanın sertifikasının iptal edilip edilmediği öğrenilemedi; daha sonra yeniden deneyin.</translation>
    </message>
    <message id="reason_SIGNED_DATA_NOT_FOUND">
        <source>The signed document could not be found, so what was signed cannot be checked.</source>
        <translation>İmzalanan belge bulunamadı; bu yüzden neyin imzalandığı denetlenemiyor.</translation>
    </message>
</context>
</TS>
