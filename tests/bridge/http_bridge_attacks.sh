#!/usr/bin/env bash
# Attacks on the running `tavrel-cli bridge`, one per row: another OS account, forged and
# flooding log lines, and idle connections.
#
#   http_bridge_attacks.sh TAVREL_CLI
set -euo pipefail
cli="$1"
source "$(dirname "$0")/http_bridge_common.sh"
start_demo_bridge "$cli"
url="http://127.0.0.1:$bridge_port"
log="$support/http_bridge.log"

# 1. Another account on this machine is not a local program: every route answers 403.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  for route in /terminals /status; do
    answer="$(runuser -u nobody -- curl -s -w ' %{http_code}' "$url$route")"
    [[ "$answer" == *'"Only the programs of the person signed in here may use Tavrel."'*' 403' ]] ||
      fail "another account got $route: $answer"
  done
  answer="$(runuser -u nobody -- curl -s -w ' %{http_code}' -H 'Origin: https://www.turkiye.gov.tr' \
    -H 'Content-Type: application/json' --data '{"fileBase64":"aGk=","pin":"1234","type":0}' "$url/sign")"
  [[ "$answer" == *' 403' ]] || fail "another account could sign: $answer"
  # This account's own programs are served.
  [[ "$(curl -s "$url/terminals")" == *'"success":true'* ]] || fail "this account's program was refused"
  echo "ok: another account is refused"
else
  echo "skipped: another account (needs root and the nobody account)"
fi

# 2. A page's %0A in a path does not start a log line of its own.
curl -s "$url/x%0A%5B2026-01-01T00:00:00%5D%20forged%20line" >/dev/null
grep -q '^\[2026-01-01T00:00:00\] forged' "$log" && fail "a forged line reached the log"
grep -qF 'GET /x\x0a[2026-01-01T00:00:00] forged line' "$log" || fail "the request is not logged escaped: $(tail -2 "$log")"
echo "ok: log lines cannot be forged"

# 3. A flood of long paths: the log is cut at 1 MiB and kept in three files at most.
python3 - "$bridge_port" <<'PY'
import socket, sys
port = int(sys.argv[1])
request = f"GET /{'a' * 4000} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
for _ in range(2500):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    while s.recv(65536):
        pass
    s.close()
PY
sleep 1
size=$(stat -c %s "$log")
[ "$size" -le 1048576 ] || fail "the log grew to $size bytes"
[ -e "$log.1" ] || fail "the log was not moved aside"
[ -e "$log.3" ] && fail "more than three log files are kept"
echo "ok: the log is bounded ($size bytes, $(ls "$support" | grep -c http_bridge.log) files)"

# 4. 500 idle connections do not keep /status from answering, and the bridge lets them go.
python3 - "$bridge_port" <<'PY'
import socket, sys
port = int(sys.argv[1])
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(500)]
c = socket.create_connection(("127.0.0.1", port), timeout=60)
c.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
answer = b""
while chunk := c.recv(65536):
    answer += chunk
if b" 200 " not in answer.split(b"\r\n", 1)[0]:
    sys.exit(f"FAIL: /status did not answer: {answer[:200]!r}")
for s in idle:
    s.settimeout(60)
    if s.recv(1) != b"":
        sys.exit("FAIL: the bridge sent something on an idle connection")
print("ok: /status answers beside 500 idle connections, which are closed")
PY
