# Shared by the bridge's shell tests: a work folder removed at exit with the processes started,
# and `tavrel-cli bridge` over a fresh SoftHSM2 demo token.
#
#   source http_bridge_common.sh; start_demo_bridge TAVREL_CLI [ALLOWED_ORIGINS]
# sets: work, support, bridge_port, bridge_pid (SOFTHSM2_CONF is exported)
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

start_demo_bridge() {
  local cli="$1" allowed="${2:-}" source_dir
  source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  support="$work/support"
  eval "$("$source_dir/scripts/demo-token" --support-dir "$support" 2>/dev/null)"
  export SOFTHSM2_CONF
  "$cli" --support-dir "$support" settings set pkcs11LibraryPath "$PKCS11_MODULE" >/dev/null
  "$cli" --support-dir "$support" settings set providerType native >/dev/null
  "$cli" --support-dir "$support" settings set bridgeAllowedOrigins "$allowed" >/dev/null
  # A free port may be taken by another test before the bridge binds it: then another one.
  local attempt
  for attempt in 1 2 3; do
    bridge_port="$(free_port)"
    "$cli" --support-dir "$support" bridge --port "$bridge_port" >"$work/bridge.out" 2>&1 &
    bridge_pid=$!
    pids+=("$bridge_pid")
    for _ in $(seq 50); do
      grep -q listening "$work/bridge.out" 2>/dev/null && break
      kill -0 "$bridge_pid" 2>/dev/null || break
      sleep 0.2
    done
    grep -qx "HTTP bridge listening on 127.0.0.1:$bridge_port" "$work/bridge.out" && return 0
  done
  fail "the bridge did not start: $(cat "$work/bridge.out")"
}
