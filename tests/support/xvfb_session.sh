# The shared set-up of the tests that drive the real window on Xvfb; sourced, not run. Gives:
#   $work          a temporary folder, removed at exit with every process listed in `pids`
#   waitFor MSG CMD...   polls CMD for up to 90 s (a sanitizer build on a busy machine starts
#                  slowly; WAIT_POLLS changes the number of 0.2 s polls), then calls the script's
#                  own `fail MSG`
#   startXvfb      a display of its own as DISPLAY: Xvfb picks a free number itself, so tests
#                  running side by side never meet on one display
#   isolateHome    APPDATA, HOME and XDG_RUNTIME_DIR under $work, so the person's own settings,
#                  logs and single-instance lock are never touched
# shellcheck shell=bash
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

waitFor() {
  local message=$1
  shift
  for _ in $(seq "${WAIT_POLLS:-450}"); do if "$@"; then return 0; fi; sleep 0.2; done
  fail "$message"
}
displayUp() { xdotool getdisplaygeometry >/dev/null 2>&1; }
displayNumber() { [ -s "$work/xvfb.display" ]; }

startXvfb() {
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  waitFor "Xvfb did not start: $(tail -3 "$work/xvfb.log" 2>/dev/null)" displayNumber
  DISPLAY=:$(head -1 "$work/xvfb.display")
  export DISPLAY
  waitFor "Xvfb did not answer on $DISPLAY" displayUp
}

isolateHome() {
  export APPDATA=$work/app HOME=$work/home XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$APPDATA"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}
