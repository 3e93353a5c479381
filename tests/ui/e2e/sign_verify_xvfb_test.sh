#!/usr/bin/env bash
# The window for real, driven as a person drives it: Xvfb, the accessibility bus to find the
# controls, xdotool for the mouse and the keyboard. Logs in to the SoftHSM2 demo token, chooses the
# RSA certificate, signs a PDF picked in Qt's file dialog, then verifies the output on the verify
# screen; pdfsig checks the signed file independently.
#
#   sign_verify_xvfb_test.sh TAVREL TAVREL_CLI SOURCE_DIR
set -euo pipefail
tavrel=$1 cli=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${SIGN_VERIFY_IN_SESSION:-}" ]; then
  # A session bus of our own: the accessibility bus is started on it.
  SIGN_VERIFY_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
for tool in Xvfb xdotool pdfsig /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "sign_verify_xvfb_test: $tool missing (scripts/install-deps)"; exit 1; }
done
# shellcheck source=../../support/xvfb_session.sh
source "$here/../../support/xvfb_session.sh"
fail() {
  echo "FAIL: $*"
  echo "program output:"; tail -50 "$work/tavrel.log" 2>/dev/null
  echo "program running: $(kill -0 "${app:-0}" 2>/dev/null && echo yes || echo no)"
  exit 1
}

startXvfb
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
sleep 1

isolateHome
support=$APPDATA/com.tavrel/tavrel
eval "$(cd "$source" && scripts/demo-token --support-dir "$support")"
export SOFTHSM2_CONF
"$cli" settings set pkcs11LibraryPath "$PKCS11_MODULE" >/dev/null
"$cli" settings set languageCode en >/dev/null
mkdir -p "$work/documents"
cp "$source/tests/data/pdf/classic-dynapdf.pdf" "$work/documents/contract.pdf"

LSAN_OPTIONS=suppressions=$source/tests/host/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
  "$tavrel" >"$work/tavrel.log" 2>&1 &
app=$!
pids+=($app)

/usr/bin/python3 "$here/sign_and_verify.py" "$work/documents/contract.pdf" >"$work/screen.txt" ||
  fail "the window could not be driven through signing and verifying"
signed=$(head -1 "$work/screen.txt")
[ -f "$signed" ] || fail "the screen names $signed as the output, and there is no such file"
echo "ok   signed from the window: $signed"

pdfsig "$signed" >"$work/pdfsig.txt" 2>&1 || true
grep -q 'Signature Validation: Signature is Valid' "$work/pdfsig.txt" || { cat "$work/pdfsig.txt"; fail "pdfsig does not find a valid signature"; }
grep -q 'Signer Certificate Common Name: Demo Signer RSA' "$work/pdfsig.txt" || { cat "$work/pdfsig.txt"; fail "pdfsig names another signer"; }
echo "ok   pdfsig: the signature is valid and made with the demo RSA certificate"

# What the verify screen says: the demo CA is one of the person's anchors, so the signature is
# valid (TOTAL-PASSED) with all three checks passing for an untimestamped signature.
for line in "Signature is valid" TOTAL-PASSED "Signature integrity" "Certificate trusted" "SIGNER CERTIFICATE" "CERTIFICATE CHAIN" \
            "Anchored: Tavrel Demo CA"; do
  grep -qxF "$line" "$work/screen.txt" || { head -60 "$work/screen.txt"; fail "the verify screen does not show \"$line\""; }
done
[ "$(grep -cxF OK "$work/screen.txt")" -ge 2 ] || { cat "$work/screen.txt"; fail "the verify screen does not show two OK checks"; }
echo "ok   the verify screen shows the signature valid, both checks OK, the signer and the anchored chain"

kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "sign_verify_xvfb: passed"
