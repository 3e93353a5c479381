#!/usr/bin/env bash
# A PIN sent by a page leaves no copy in the bridge's memory once the request is answered: the
# running `tavrel-cli bridge` is read through /proc/PID/mem after each request, whatever the PIN's
# place in the body, also when the body is not valid JSON.
#
#   pin_memory_test.sh TAVREL_CLI
set -euo pipefail
cli="$1"
source "$(dirname "$0")/http_bridge_common.sh"
# glibc overwrites freed memory in our processes; under the address sanitizer its own allocator
# keeps freed blocks, and its free fill does the same job.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_free_fill_size=1073741824:free_fill_byte=90"
start_demo_bridge "$cli"
# The bridge is not dumpable: only root (or a holder of CAP_SYS_PTRACE) may read its memory.
if ! python3 -c "open('/proc/$bridge_pid/mem', 'rb').close()" 2>/dev/null; then
  echo "skipped: reading another process's memory needs root"
  exit 77
fi

copies() {
  python3 - "$bridge_pid" "$1" <<'PY'
import re, sys
pid, needle = sys.argv[1], sys.argv[2].encode()
found = 0
with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
    for line in maps:
        fields = line.split()
        start, end = (int(x, 16) for x in fields[0].split("-"))
        # Readable private memory; the sanitizer's shadow (terabytes, nearly all unbacked) is left out.
        if not fields[1].startswith("r") or end - start > (1 << 30):
            continue
        if len(fields) > 5 and fields[5].startswith("/") and "w" not in fields[1]:
            continue
        try:
            mem.seek(start)
            found += mem.read(end - start).count(needle)
        except (OSError, ValueError, OverflowError):
            pass
print(found)
PY
}

document="$(head -c 9000 /dev/urandom | base64 -w0)"
check() {  # name, body (with PIN in it)
  local name="$1" body="$2" pin="$3" answer
  answer="$(curl -s -X POST -H "Host: 127.0.0.1:$bridge_port" -H 'Content-Type: application/json' \
    --data-binary "$body" "http://127.0.0.1:$bridge_port/sign")"
  [[ "$answer" == *'"success":false'* ]] || fail "$name: unexpected answer: ${answer:0:200}"
  [[ "$answer" != *"$pin"* ]] || fail "$name: the answer quotes the PIN"
  sleep 0.5  # the connection closes and its buffers are freed
  local n
  n="$(copies "$pin")"
  [[ "$n" == 0 ]] || fail "$name: $n copies of the PIN stay in the bridge's memory"
  echo "ok: $name"
}

# No token at index 7: the request is read, the PIN taken, and the signing refused.
check "PIN first" '{"pin": "739152846021", "terminalIndex": 7, "fileBase64": "'"$document"'"}' 739152846021
check "PIN after the document" '{"fileBase64": "'"$document"'", "terminalIndex": 7, "pin": "618204957314"}' 618204957314
check "PIN in data" '{"data": {"terminalIndex": 7, "pin": "502938471650", "fileBase64": "aGk="}}' 502938471650
check "body cut after the PIN" '{"fileBase64": "aGk=", "pin": "847362910573", "terminalIndex": ' 847362910573
check "PIN not closed" '{"fileBase64": "aGk=", "terminalIndex": 7, "pin": "375910284657' 375910284657
