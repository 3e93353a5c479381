#!/usr/bin/env bash
# The window as a person uses it, for real: the `tavrel` program on Xvfb, the accessibility bus to
# find the controls, xdotool as the person's mouse and keyboard, the demo SoftHSM2 token. From a
# fresh support folder: scan for drivers in Settings and pick SoftHSM2, log in to the demo token,
# pick the RSA certificate, sign a file from the sign screen, then export the logs from the logs
# screen and find the signing there (e2e/window_tour.py drives the window; this script checks the
# files).
#
#   window_e2e_test.sh TAVREL TAVREL_CLI DEMO_TOKEN_SCRIPT
set -euo pipefail
tavrel=$1
cli=$2
demo=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${WINDOW_E2E_IN_SESSION:-}" ]; then
  # A session bus of our own: the accessibility bus is started on it.
  WINDOW_E2E_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
for tool in Xvfb xdotool /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "window_e2e_test: $tool missing (scripts/install-deps)"; exit 1; }
done
# shellcheck source=../support/xvfb_session.sh
source "$here/../support/xvfb_session.sh"
fail() {
  echo "FAIL: $*"
  echo "settings:"; cat "$support/settings.json" 2>/dev/null || true
  echo "program output:"; tail -40 "$work/tavrel.log" 2>/dev/null
  exit 1
}
stored() { grep -q "$1" "$support/settings.json" 2>/dev/null; }

startXvfb
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
isolateHome
support=$APPDATA/com.tavrel/tavrel
mkdir -p "$support"
# English, and no offer of the browser extension at start (a browser may be installed here).
# No driver is configured: the scan below chooses it.
printf '{"settings_language_code": "en", "settings_skip_browser_extension_check": true}\n' >"$support/settings.json"
eval "$("$demo" --support-dir "$support")"
export SOFTHSM2_CONF
"$cli" drivers | grep -q '^SoftHSM2$' || fail "the driver scan of this machine does not find SoftHSM2"

document=$work/contract.txt
echo "Payment within 30 days." >"$document"
exported=$work/exported-logs.log

LSAN_OPTIONS=suppressions=$here/../host/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
  "$tavrel" >"$work/tavrel.log" 2>&1 &
app=$!
pids+=($app)

/usr/bin/python3 "$here/e2e/window_tour.py" "$support" "$document" "$exported" ||
  fail "the window could not be driven from the driver scan to the exported logs"
stored '"settings_provider": *1' || fail "choosing a driver did not switch the provider to native"
# The signature is the RSA certificate's, as an independent reader sees it.
openssl pkcs7 -inform DER -in "$document.p7s" -print_certs -noout | grep -q 'CN *= *Demo Signer RSA' ||
  fail "the signature does not carry the RSA certificate"
grep -q "Document signed successfully: contract.txt" "$exported" || fail "the exported logs lack the signing"
grep -q "Logged in: " "$exported" || fail "the exported logs lack the login"
echo "ok   the signature carries the RSA certificate; the exported logs hold the login and the signing"

kill "$app"
wait "$app" 2>/dev/null || true
echo "window_e2e_test: passed"
