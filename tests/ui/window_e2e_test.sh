#!/usr/bin/env bash
# The window as a person uses it, for real: the `tavrel` program on Xvfb, xdotool as the person,
# the demo SoftHSM2 token. From a fresh support folder: scan for drivers in Settings and pick
# SoftHSM2, log in to the demo token, pick the RSA certificate, sign a file from the sign screen,
# then export the logs from the logs screen and find the signing there.
#
# Places on the screen are those of the 1200x800 window in English (see scripts/screenshots).
#
#   window_e2e_test.sh TAVREL TAVREL_CLI DEMO_TOKEN_SCRIPT
set -euo pipefail
tavrel=$1
cli=$2
demo=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "window_e2e_test: $tool missing (scripts/install-deps)"; exit 1; }
done
# shellcheck source=../support/xvfb_session.sh
source "$(dirname "$0")/../support/xvfb_session.sh"
fail() {
  echo "FAIL: $*"
  [ -n "${E2E_SHOT:-}" ] && import -window root "$E2E_SHOT" 2>/dev/null
  echo "windows:"; xdotool search --onlyvisible --name '' 2>/dev/null | while read -r w; do
    echo "  $w [$(xdotool getwindowname "$w")] $(xdotool getwindowgeometry "$w" | tail -1)"; done
  echo "settings:"; cat "$support/settings.json" 2>/dev/null || true
  echo "program output:"; tail -40 "$work/tavrel.log" 2>/dev/null
  exit 1
}
windowNamed() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
shown() { [ -n "$(windowNamed "$1")" ]; }
gone() { [ -z "$(windowNamed "$1")" ]; }
stored() { grep -q "$1" "$support/settings.json" 2>/dev/null; }
exists() { [ -s "$1" ]; }
logged() { grep -qs "$1" "$support"/logs/*.log; }
# click X Y: a left click at that place of the main window.
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep 0.3; }
# Types into whatever has the keyboard and presses Return.
typeAndEnter() { xdotool type --delay 40 "$1"; sleep 0.2; xdotool key Return; }
# A dialog of the program: a named window other than the main one. Without a window manager
# nothing gives it the keyboard, so it is given the focus here.
dialogWindow() { xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do
  [ "$w" != "$main" ] && [ -n "$(xdotool getwindowname "$w")" ] && echo "$w"; done | tail -1; }
dialogUp() { local w; w=$(dialogWindow); [ -n "$w" ] && xdotool windowfocus --sync "$w" 2>/dev/null; }

startXvfb
isolateHome
support=$APPDATA/com.tavrel/tavrel
mkdir -p "$support"
# English, and no offer of the browser extension at start (a browser may be installed here).
# No driver is configured: the scan below chooses it.
printf '{"settings_language_code": "en", "settings_skip_browser_extension_check": true}\n' >"$support/settings.json"
eval "$("$demo" --support-dir "$support")"
export SOFTHSM2_CONF
# Where the scan will list SoftHSM2 among this machine's drivers (the dialog lists them in order).
index=$("$cli" drivers | grep -v '^ ' | grep -n '^SoftHSM2$' | cut -d: -f1 | head -1)
[ -n "$index" ] || fail "the driver scan of this machine does not find SoftHSM2"

document=$work/contract.txt
echo "Payment within 30 days." >"$document"
exported=$work/exported-logs.log

LSAN_OPTIONS=suppressions=$(dirname "$0")/../host/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
  QT_QPA_PLATFORM=xcb "$tavrel" >"$work/tavrel.log" 2>&1 &
app=$!
pids+=($app)
waitFor "the window did not open" shown '^Tavrel$'
main=$(windowNamed '^Tavrel$')
xdotool windowmove "$main" 0 0
sleep 2.5  # the splash gives way to the shell

# Settings → Auto Detect → SoftHSM2 in the dialog.
click 52 460
click 1096 407
waitFor "the scan did not open the drivers dialog" shown '^Detected Drivers$'
dialog=$(windowNamed '^Detected Drivers$')
xdotool mousemove --window "$dialog" 234 $((121 + 72 * (index - 1))) click 1
waitFor "choosing SoftHSM2 was not stored" stored 'libsofthsm2.so'
stored '"settings_provider": *1' || fail "choosing a driver did not switch the provider to native"
echo "ok   the scan offers SoftHSM2; choosing it stores the module and the native provider"

# Tokens → Login on the demo token (the first card) with its PIN.
click 52 205
sleep 3  # the tokens screen scans with the new module
click 1026 394
waitFor "Login did not ask for the PIN" dialogUp
typeAndEnter 1234
waitFor "the login did not succeed" logged "Logged in: Tavrel Demo"
sleep 1
# Certificates → the RSA one, found by the search.
click 52 270
sleep 2
click 650 115
xdotool type --delay 40 "RSA"
sleep 1
click 600 215
echo "ok   logged in and chose the RSA certificate"

# Sign → choose the file, sign with the PIN.
click 52 335
sleep 1
click 650 150
waitFor "the file chooser did not open" dialogUp
sleep 1
typeAndEnter "$document"
sleep 2
click 650 641
waitFor "signing did not ask for the PIN" dialogUp
typeAndEnter 1234
waitFor "no signature was written next to the document" exists "$document.p7s"
# The signature is the RSA certificate's, as an independent reader sees it.
openssl pkcs7 -inform DER -in "$document.p7s" -print_certs -noout | grep -q 'CN *= *Demo Signer RSA' ||
  fail "the signature does not carry the RSA certificate"
echo "ok   signed from the sign screen with the RSA certificate: $(basename "$document").p7s"

# Logs → Export: the file holds the signing, as the list shows it.
click 52 525
sleep 1
click 1053 50
waitFor "Export did not open the save dialog" dialogUp
sleep 1
xdotool key ctrl+a
typeAndEnter "$exported"
waitFor "the logs were not exported" exists "$exported"
grep -q "Document signed successfully: contract.txt" "$exported" || fail "the exported logs lack the signing"
grep -q "Logged in: " "$exported" || fail "the exported logs lack the login"
echo "ok   the logs screen lists the signing and exports it"

kill "$app"
wait "$app" 2>/dev/null || true
echo "window_e2e_test: 4 passed, 0 failed"
