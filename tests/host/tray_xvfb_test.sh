#!/usr/bin/env bash
# The tray for real: Xvfb with trayer as the XEmbed notification area, xdotool as the user.
# A --minimized start shows only the tray icon; a left click brings the window; the menu's
# "Minimize to tray" tick is stored in the settings; "Settings" shows a hidden window again;
# "Exit" asks and, confirmed, ends the program with code 0.
set -euo pipefail
tavrel=$1
for tool in Xvfb trayer xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "tray_xvfb_test: $tool missing (scripts/install-deps)"; exit 1; }
done
# shellcheck source=../support/xvfb_session.sh
source "$(dirname "$0")/../support/xvfb_session.sh"
[ -n "${TRAY_TEST_KEEP:-}" ] && trap "cat \"$work/tavrel.log\"; cleanup" EXIT
fail() {
  echo "FAIL: $*"
  [ -n "${TRAY_TEST_SHOT:-}" ] && import -window root "$TRAY_TEST_SHOT" 2>/dev/null
  echo "windows:"; xdotool search --name '' 2>/dev/null | while read -r w; do
    echo "  $w [$(xdotool getwindowname "$w")] $(xdotool getwindowgeometry "$w" | tail -1)"; done
  echo "visible: $(xdotool search --onlyvisible --name "^Tavrel$" 2>&1 | tr "\n" " ")"
  echo "trayer:"; cat "$work/trayer.log" 2>/dev/null
  echo "program output:"; cat "$work/tavrel.log" 2>/dev/null
  exit 1
}
trayerUp() { [ -n "$(xdotool search --name '^panel$' 2>/dev/null)" ]; }
# The program's visible window of that size ("1200x800" the window).
visibleWindow() { xdotool search --onlyvisible --name '^Tavrel$' 2>/dev/null | while read -r w; do
  [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')" = "$1" ] && echo "$w"; done | head -1; }
shown() { [ -n "$(visibleWindow "$1")" ]; }
# "X Y" of the icon embedded in trayer's panel, from the window tree (xdotool's search does not
# reliably descend into the panel's embedding windows).
trayIcon() { xwininfo -root -tree 2>/dev/null | grep '"Tavrel": ("tavrel" "Tavrel")  22x' |
  sed -n 's/.*  +\(-\{0,1\}[0-9]*\)+\(-\{0,1\}[0-9]*\)$/\1 \2/p' | head -1; }
iconShown() { [ -n "$(trayIcon)" ]; }
hidden() { [ -z "$(visibleWindow "$1")" ]; }
# The menu: a window 100-399 by 200-299 pixels (its width follows the language's labels).
menuOpen() { xdotool search --onlyvisible --name '' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w"; done | grep 'Geometry: [1-3][0-9][0-9]x2[0-9][0-9]' >/dev/null; }  # no -q: pipefail
stored() { grep -q "$1" "$settings" 2>/dev/null; }
running() { kill -0 "$app" 2>/dev/null; }
stopped() { ! running; }

startXvfb
# trayer (GTK) now and then fails to open a display that has only just come up on a busy machine;
# it is started again when it has gone, a few times.
startTrayer() {
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >>"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  pids+=($trayer_pid)
}
trayerUpOrRestarted() {
  trayerUp && return 0
  if ! kill -0 "$trayer_pid" 2>/dev/null && [ "$trayer_starts" -lt 5 ]; then
    trayer_starts=$((trayer_starts + 1))
    sleep 1
    startTrayer
  fi
  return 1
}
trayer_starts=1
startTrayer
waitFor "trayer did not start" trayerUpOrRestarted

isolateHome
settings=$work/app/com.tavrel/tavrel/settings.json
# Starts the program hidden in the tray and waits for its icon.
startHidden() {
  LSAN_OPTIONS=suppressions=$(dirname "$0")/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
    QT_QPA_PLATFORM=xcb "$tavrel" --minimized \
    >>"$work/tavrel.log" 2>&1 &
  app=$!
  pids+=($app)
  waitFor "no tray icon appeared in the notification area" iconShown
  read -r X Y <<<"$(trayIcon)"
  iconX=$((X + 10)); iconY=$((Y + 10))
  [ -z "$(visibleWindow 1200x800)" ] || fail "--minimized showed the window"
}

# Menu entries by position among the items (the keyboard skips separators).
chooseFromMenu() {
  # A press that lands while the window is still taking focus may be lost: press again.
  local opened=false
  for _ in 1 2 3 4 5; do
    xdotool mousemove "$iconX" "$iconY" click 3
    for _ in $(seq 25); do if menuOpen; then opened=true; break 2; fi; sleep 0.2; done
  done
  $opened || fail "the menu did not open"
  xdotool key --delay 80 $(printf 'Down %.0s' $(seq "$1")) Return
}

# Exit from the menu asks first; "Yes, Close" (the default button) ends the program with code 0.
exitFromMenu() {
  chooseFromMenu 9
  sleep 1
  running || fail "Exit ended the program without asking"
  xdotool key Return
  waitFor "confirming Exit did not end the program" stopped
  local code=0
  wait "$app" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code after confirming Exit"
}

startHidden
xdotool mousemove "$iconX" "$iconY" click 1
waitFor "a left click on the icon did not show the window" shown 1200x800
echo "ok   a --minimized start shows only the icon; a left click shows the window"
exitFromMenu
echo "ok   Exit asks and ends the program with code 0"

startHidden
chooseFromMenu 6   # Settings
waitFor "Settings in the menu did not show the hidden window" shown 1200x800
echo "ok   Settings in the menu shows the hidden window"
chooseFromMenu 8   # Minimize to tray
waitFor "unticking Minimize to tray was not stored" stored '"settings_minimize_to_tray": *false'
echo "ok   unticking Minimize to tray in the menu is stored"
exitFromMenu
echo "tray_xvfb_test: 4 passed, 0 failed"
