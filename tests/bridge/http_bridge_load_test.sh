#!/usr/bin/env bash
# Load on `tavrel-cli bridge` over loopback: wrk with 200 connections for 30 s against /status
# (no error, resident memory flat between a first and a second run), then 20 concurrent /sign on
# the one SoftHSM2 demo token, every signature checked with openssl cms -verify.
#
#   http_bridge_load_test.sh TAVREL_CLI
set -euo pipefail

cli="$1"
source "$(cd "$(dirname "$0")" && pwd)/http_bridge_common.sh"
start_demo_bridge "$cli"
port="$bridge_port"
bridge="$bridge_pid"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$bridge/status"; }

# wrk reports failed connections as "Socket errors" and answers other than 2xx/3xx on a line of
# their own; neither may appear.
load() {  # SECONDS
  local out
  out="$(wrk -t2 -c200 -d"$1"s --timeout 10s "http://127.0.0.1:$port/status")"
  echo "$out" >&2
  if grep -q "Socket errors" <<<"$out"; then fail "wrk saw socket errors"; fi
  if grep -q "Non-2xx or 3xx" <<<"$out"; then fail "wrk saw error answers"; fi
  grep -q "requests in" <<<"$out" || fail "wrk made no requests"
}
load 10
first="$(rss_kib)"
load 30
second="$(rss_kib)"
echo "resident memory after the first run ${first} KiB, after the second ${second} KiB" >&2
# Flat: the second, longer run may not grow the process by more than a tenth (or 16 MiB).
limit=$(( first / 10 > 16384 ? first / 10 : 16384 ))
[ $(( second - first )) -le "$limit" ] || fail "resident memory grew from ${first} to ${second} KiB"

# 20 signings at once on one token: each waits for the token in turn and each signature holds.
for i in $(seq 20); do
  printf 'document %s\n' "$i" >"$work/doc$i"
  python3 -c 'import base64, json, sys; print(json.dumps({"fileBase64": base64.b64encode(open(sys.argv[1], "rb").read()).decode(), "pin": "1234", "type": 0, "id": int(sys.argv[2])}))' \
    "$work/doc$i" "$i" >"$work/req$i.json"
done
for i in $(seq 20); do
  curl -s --max-time 300 -H 'Content-Type: application/json' --data-binary "@$work/req$i.json" \
    "http://127.0.0.1:$port/sign" >"$work/answer$i.json" &
done
wait_for=20
for _ in $(seq 1500); do
  done_count=$(find "$work" -name 'answer*.json' -size +0 | wc -l)
  [ "$done_count" -ge "$wait_for" ] && break
  sleep 0.2
done
for i in $(seq 20); do
  python3 - "$work/answer$i.json" "$work/sig$i.p7s" "$i" <<'PY' || fail "signing $i failed: $(cat "$work/answer$i.json")"
import base64, json, sys
answer = json.load(open(sys.argv[1]))
assert answer["success"] is True and answer["data"]["id"] == int(sys.argv[3]), answer
open(sys.argv[2], "wb").write(base64.b64decode(answer["data"]["signedHash"]))
PY
  openssl cms -verify -binary -inform DER -in "$work/sig$i.p7s" -content "$work/doc$i" \
    -CAfile "$support/demo-token/pki/ca.pem" -out /dev/null 2>"$work/verify$i.err" ||
    fail "signature $i does not verify: $(cat "$work/verify$i.err")"
done
echo "load cases passed"
