/*
 * Turns status values into colours and names, and supplies the style sheets that colour the
 * window. One large sheet serves the whole application and finds widgets by object name, class and
 * property, so widgets carry no colours of their own there. A second, small sheet is generated
 * from a single colour and meant for one status card, where it overrides just the tints and leaves
 * sizes, radii and fonts to the large one. The functions keep no state: each result depends on the
 * arguments alone.
 */
#include "ui/theme.hpp"

namespace tavrel::ui::theme {

// Gives the solid colour of a status, fully opaque. The same values stand in the large sheet as
// literals, both as hex and as rgba() fills: success is #00B894 here and rgba(0,184,148,0.15)
// behind a badge. A changed colour therefore has to be changed in the sheet as well.
QColor statusColor(core::StatusType status) {
    switch (status) {
        case core::StatusType::success: return {0x00, 0xB8, 0x94};
        case core::StatusType::error: return {0xE1, 0x70, 0x55};
        case core::StatusType::warning: return {0xFD, 0xAA, 0x5E};
        // Info leaves the switch and shares the return below with any value outside the
        // enumeration. With no default label, compilers that check switches over enums can point
        // out a newly added status that has no case.
        case core::StatusType::info: break;
    }
    return {0x6C, 0x5C, 0xE7};
}

// Copies the name into a QString. Only the pointer is handed over, not a length, so fromUtf8()
// reads up to the terminating NUL; the names must be NUL-terminated UTF-8.
QString statusName(core::StatusType status) {
    return QString::fromUtf8(core::name(status).data());
}

// The sheet for the whole application. A selector with # matches a widget's objectName, so
// renaming a widget in code silently drops its look. Selectors such as [outcome="ok"] or
// [selected="true"] read a dynamic property; Qt does not evaluate them again when the property
// changes later, so the widget has to be unpolished and polished for the new look to show. The
// palette constants of the header are not used here but repeated as text: #0F1117 is kBackground,
// #1E1E2E kSurface, #262637 kRaised, #45475A kOutline.
QString styleSheet() {
    // More specific selectors win, and among equals the later rule does, so order matters. A
    // #statusIcon is 18px, but 26px inside #resultCard, because that rule names two objects. A
    // certificate card that is both selected and focused gets the #A29BFE border, since
    // [selected="true"] and :focus weigh the same and the focus rule comes second. Everything up
    // to the closing delimiter is part of the string: a C++ comment placed inside would end up in
    // the sheet, and a closing parenthesis directly followed by a double quote would end the
    // literal early.
    QString sheet = QStringLiteral(R"(
QWidget { color: #CDD6F4; font-size: 13px; }
#tavrelApp, #appShell, #content, #homeScreen, #settingsScreen, #logsScreen, #trustStoreScreen, #updatesScreen, QScrollArea, QScrollArea > QWidget > QWidget { background: #0F1117; }
QScrollArea { border: none; }
#navigationRail { background: #1E1E2E; border-right: 1px solid #2E2F40; }
#railTitle { font-size: 15px; font-weight: 700; letter-spacing: 1px; }
#railVersion { color: #7F849C; font-size: 11px; }
#railButton { background: transparent; border: none; border-radius: 14px; padding: 6px 2px; color: #A6ADC8;
              font-size: 12px; }
#railButton:hover { background: #262637; }
#railButton:checked { background: #3B3670; color: #FFFFFF; font-weight: 600; }
#pageTitle { font-size: 24px; font-weight: 700; }
#pageSubtitle { color: #9399B2; font-size: 13px; }
#sectionHeader { color: #9399B2; font-size: 11px; font-weight: 700; letter-spacing: 1px; }
#statusCard { border-radius: 12px; border: 1px solid #45475A; background: #1E1E2E; }
#statusCardSubtitle, #tokenDetail { color: #A6ADC8; }
#statusIcon { border-radius: 8px; font-size: 18px; font-weight: 700; }
#statusAction { background: transparent; border: none; font-weight: 600; padding: 4px 8px; }
#statusAction:hover { background: #262637; border-radius: 6px; }
#tokenCard { border-radius: 12px; border: 1px solid #45475A; background: #262637; }
#tokenCard #statusIcon { background: rgba(108,92,231,0.18); color: #6C5CE7; border-radius: 8px; font-size: 18px; }
#tokenLabel { font-weight: 700; font-size: 14px; }
#connectedBadge { color: #00B894; background: rgba(0,184,148,0.15); border-radius: 8px; padding: 2px 8px;
                  font-size: 11px; font-weight: 600; }
#notInitializedBadge { color: #FDAA5E; background: rgba(253,170,94,0.15); border-radius: 8px; padding: 2px 8px;
                       font-size: 11px; font-weight: 600; }
#emptyIcon { color: #6C5CE7; font-size: 40px; }
#emptyTitle { font-size: 17px; font-weight: 700; }
#emptySubtitle, #infoLabel { color: #9399B2; }
#refreshButton { background: transparent; border: none; color: #A6ADC8; font-size: 16px; padding: 2px 6px; }
#refreshButton:hover { background: #262637; border-radius: 6px; }
QProgressBar { background: #262637; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: #6C5CE7; border-radius: 2px; }
QMenu { background: #1E1E2E; border: 1px solid #45475A; }
QMenu::item:selected { background: #3B3670; }
QMessageBox, QDialog { background: #262637; }
QPushButton { background: #262637; border: 1px solid #45475A; border-radius: 8px; padding: 6px 14px; }
QPushButton:disabled { color: #6C7086; border-color: #2E2F40; }
QPushButton:default { background: #6C5CE7; border-color: #6C5CE7; color: #FFFFFF; }
#choiceChip { background: #1E1E2E; border: 1px solid #45475A; border-radius: 16px; padding: 0; }
#choiceChip:hover { background: #262637; }
#choiceChip:checked { background: #3B3670; border-color: #6C5CE7; }
#chipLabel { font-weight: 700; background: transparent; }
#chipDescription { color: #9399B2; font-size: 11px; background: transparent; }
#filePicker { background: #1E1E2E; border: 1px dashed #45475A; border-radius: 12px; }
#filePicker:hover { border-color: #6C5CE7; }
#lineCard { background: #1E1E2E; border: 1px solid #45475A; border-radius: 12px; }
#fileName, #lineTitle { font-weight: 700; font-size: 14px; }
#filePath, #lineDetail { color: #9399B2; }
#pickerIcon { color: #6C5CE7; font-size: 28px; }
#primaryAction { background: #6C5CE7; border: none; color: #FFFFFF; font-weight: 700; font-size: 14px;
                 padding: 11px; border-radius: 10px; }
#primaryAction:disabled { background: #2E2F40; color: #6C7086; }
#progressText { color: #A6ADC8; }
#batchLine { color: #A6ADC8; }
#headerAction { background: transparent; border: 1px solid #45475A; border-radius: 8px; padding: 6px 12px; }
#headerAction:hover { background: #262637; }
#checkMark { color: #00B894; font-size: 18px; font-weight: 700; }
#pinWarning { color: #FDAA5E; }
#resultCard { border-radius: 14px; border: 1px solid #45475A; background: #1E1E2E; }
#resultCard #statusIcon { font-size: 26px; border-radius: 12px; }
#resultCard #statusTitle { font-size: 20px; letter-spacing: 1px; }
#indicationNames { color: #7F849C; font-size: 11px; letter-spacing: 0.5px; }
#verdictReason { font-weight: 600; }
#checkRowMark[outcome="ok"], #checkRowValue[outcome="ok"] { color: #00B894; font-weight: 700; }
#checkRowMark[outcome="fail"], #checkRowValue[outcome="fail"], #messageMark[outcome="fail"] { color: #E17055; font-weight: 700; }
#checkRowMark[outcome="no"], #checkRowValue[outcome="no"] { color: #7F849C; font-weight: 700; }
#messageMark[outcome="warn"], #chainIncomplete { color: #FDAA5E; }
#divider { background: #45475A; }
#chainBadge { border-radius: 8px; padding: 2px 8px; font-size: 11px; font-weight: 600; color: #FDAA5E;
              background: rgba(253,170,94,0.15); }
#chainBadge[trusted="true"] { color: #00B894; background: rgba(0,184,148,0.15); }
#chainNumber { border-radius: 12px; background: #3B3670; color: #FFFFFF; font-size: 11px; font-weight: 700; }
#chainSubject { font-weight: 600; }
#chainIssuer { color: #9399B2; font-size: 12px; }
#fileChooser { background: #1E1E2E; border: 1px dashed #45475A; border-radius: 12px; text-align: left; }
#fileChooser:hover { border-color: #6C5CE7; }
#chooserIcon { color: #6C5CE7; font-size: 18px; font-weight: 700; }
#chooserIcon[chosen="true"] { color: #00B894; }
#chooserText { color: #7F849C; }
#chooserText[chosen="true"] { color: #CDD6F4; }
#extensionNote { color: #A6ADC8; background: rgba(108,92,231,0.12); border-radius: 8px; padding: 8px 10px; }
#allInstalled { color: #00B894; font-weight: 600; }
#browserIcon { font-size: 20px; color: #6C5CE7; min-width: 28px; }
#textButton { background: transparent; border: none; color: #A6ADC8; }
#textButton:hover { color: #CDD6F4; }
#tokenCard[selected="true"] { border: 2px solid #6C5CE7; }
#countChip { color: #A6ADC8; background: #262637; border-radius: 8px; padding: 2px 8px; font-size: 11px; }
#countChip[found="true"] { color: #00B894; background: rgba(0,184,148,0.15); }
#toast { background: #262637; border-top: 1px solid #45475A; padding: 10px 32px; }
#toast[outcome="fail"] { color: #E17055; }
#toast[outcome="ok"] { color: #00B894; }
#certificateCard { background: #1E1E2E; border: 1px solid #45475A; border-radius: 12px; }
#certificateCard[selected="true"] { border: 2px solid #6C5CE7; }
#certificateCard:focus { border: 2px solid #A29BFE; }
#certificateIcon { border-radius: 8px; font-size: 18px; font-weight: 700; }
#certificateIcon[validity="valid"] { color: #00B894; background: rgba(0,184,148,0.15); }
#certificateIcon[validity="expired"] { color: #E17055; background: rgba(225,112,85,0.15); }
#certificateIcon[validity="notyet"] { color: #FDAA5E; background: rgba(253,170,94,0.15); }
QTabWidget::pane { border: none; }
QTabBar::tab { background: transparent; color: #A6ADC8; padding: 8px 16px; border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: #CDD6F4; border-bottom: 2px solid #6C5CE7; }
#dialogTitle { font-size: 16px; font-weight: 700; }
#dialogMessage { color: #9399B2; }
#consentMessage { font-size: 14px; }
QLineEdit { background: #1E1E2E; border: 1px solid #45475A; border-radius: 8px; padding: 8px 10px; }
QDateTimeEdit { background: #1E1E2E; border: 1px solid #45475A; border-radius: 8px; padding: 6px 10px; }
QDateTimeEdit:disabled { color: #6C7086; border-color: #2E2F40; }
QLineEdit:focus { border-color: #6C5CE7; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: #45475A; border-radius: 3px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: #585B70; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
#errorBox { color: #E17055; background: rgba(225,112,85,0.12); border: 1px solid rgba(225,112,85,0.45);
            border-radius: 8px; padding: 10px 12px; }
#successBox { color: #00B894; background: rgba(0,184,148,0.12); border: 1px solid rgba(0,184,148,0.45);
              border-radius: 8px; padding: 10px 12px; font-weight: 600; }
#forceBadge { color: #E17055; background: rgba(225,112,85,0.15); border-radius: 8px; padding: 2px 8px;
              font-size: 11px; font-weight: 600; }
#monoText, #monoSmall, #logList { font-family: "DejaVu Sans Mono", "Consolas", monospace; }
#monoSmall { color: #9399B2; font-size: 12px; }
#monoBox { font-family: "DejaVu Sans Mono", "Consolas", monospace; font-size: 12px; background: #1E1E2E;
           border: 1px solid #45475A; border-radius: 8px; padding: 8px 10px; }
#subHeading { color: #9399B2; font-size: 11px; font-weight: 700; letter-spacing: 1px; }
#checkBanner { border: 1px solid #45475A; border-radius: 12px;
               background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(108,92,231,0.22), stop:1 rgba(108,92,231,0.04)); }
#checkBanner:focus { border-color: #6C5CE7; }
#checkBanner #statusIcon { background: rgba(108,92,231,0.18); color: #6C5CE7; }
#bannerArrow { color: #A6ADC8; font-size: 18px; }
#detectedDriversDialog QScrollArea, #detectedDriversDialog QScrollArea > QWidget > QWidget { background: transparent; }
#driverRow { text-align: left; background: #1E1E2E; }
#driverRow:hover { border-color: #6C5CE7; }
#driverIcon { color: #6C5CE7; font-size: 18px; }
#driverWarning { color: #FDAA5E; }
#rowIcon { color: #00B894; font-size: 18px; }
#logList { background: #0F1117; border: none; font-size: 12px; }
#logList::item { border-radius: 6px; padding: 6px 8px; }
#logList::item:selected { border: 1px solid #6C5CE7; }
#dangerHeaderAction { background: transparent; border: 1px solid rgba(225,112,85,0.6); border-radius: 8px;
                      padding: 6px 12px; color: #E17055; }
#dangerHeaderAction:disabled { color: #6C7086; border-color: #2E2F40; }
#dangerAction { background: #E17055; border-color: #E17055; color: #FFFFFF; }
QComboBox, QSpinBox { background: #1E1E2E; border: 1px solid #45475A; border-radius: 8px; padding: 6px 10px; }
QComboBox QAbstractItemView { background: #1E1E2E; selection-background-color: #3B3670; }
QListWidget#originList, QListWidget#grantList { background: #1E1E2E; border: 1px solid #45475A; border-radius: 8px; }
#settingSwitch { font-weight: 600; spacing: 10px; }
QToolTip { background: #262637; color: #CDD6F4; border: 1px solid #45475A; }
)");
    // The text is a compile-time literal, so each call yields the same sheet, with nothing to fill
    // in and no failure to handle.
    return sheet;
}

// Builds the tint of one card from any colour, not just the four status colours, which lets a
// caller feed it the steps of a colour animation. Set on the card itself, these rules take
// precedence over the application's sheet; properties not named here, such as the border's width
// and radius, still come from there.
QString statusCardSheet(const QColor &c) {
    // Kept as one "r,g,b" text because rgba() needs the channels apart from the opacity. Each
    // arg() call fills the lowest marker left, so the order of the calls is the order of the
    // channels: success gives "0,184,148".
    const QString rgb = QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
    // One colour at several strengths: 8 % for the card's fill, 35 % for its border, 18 % behind
    // the icon, and solid for text. For success, %1 becomes "0,184,148" and %2 "#00b894", so the
    // fill reads rgba(0,184,148,0.08). Both markers are replaced wherever they occur. name()
    // leaves out alpha, so a translucent input still gives solid text.
    return QStringLiteral(
               "#statusCard { background: rgba(%1,0.08); border-color: rgba(%1,0.35); }\n"
               "#statusTitle, #statusAction { color: %2; font-weight: 600; }\n"
               "#statusIcon { background: rgba(%1,0.18); color: %2; }\n")
        .arg(rgb, c.name());
}

}  // namespace tavrel::ui::theme
