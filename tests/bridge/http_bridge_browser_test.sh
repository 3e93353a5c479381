#!/usr/bin/env bash
# Headless Chromium against `tavrel-cli bridge` and the SoftHSM2 demo token: a page from another
# loopback origin calls the bridge with fetch. The allowed origin lists and signs through the CORS
# preflight, a foreign origin is refused, and an <img> pointing at /terminals is refused whoever
# shows it - also when the page's address counts as public, so that the browser's Local Network
# Access gate is in the way (granted in the profile, as the person would in the prompt).
#
#   http_bridge_browser_test.sh TAVREL_CLI
set -euo pipefail

cli="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/http_bridge_common.sh"
mkdir -p "$work/results"
python3 "$here/http_bridge_page_server.py" "$work/results" "$work/bridge-port" "$work/page-port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/page-port" ] && break; sleep 0.2; done
[ -s "$work/page-port" ] || fail "the page server did not start"
page_port="$(cat "$work/page-port")"
allowed="http://127.0.0.1:$page_port"
foreign="http://localhost:$page_port"
start_demo_bridge "$cli" "$allowed"
echo "$bridge_port" >"$work/bridge-port"

# Each case is one browser with a profile of its own; they run side by side.
run_page() {  # NAME URL [public]
  local name="$1" url="$2" public="${3:-}" profile="$work/profile-$1"
  local extra=()
  mkdir -p "$profile/Default"
  if [ -n "$public" ]; then
    extra+=("--ip-address-space-overrides=127.0.0.1:$page_port=public")
    if [ "$public" = granted ]; then
      # The person's "Allow" in the local network prompt, under each name Chromium has stored it by.
      python3 - "$profile/Default/Preferences" "$url" <<'PY'
import json, sys, urllib.parse
u = urllib.parse.urlparse(sys.argv[2])
grant = {f"{u.scheme}://{u.netloc},*": {"setting": 1}}
names = ("local_network", "loopback_network", "local_network_access")
json.dump({"profile": {"content_settings": {"exceptions": {n: grant for n in names}}}}, open(sys.argv[1], "w"))
PY
    fi
  fi
  timeout 90 chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir="$profile" \
    "${extra[@]}" "$url/page.html?case=$name" >"$work/chromium-$name.log" 2>&1 &
  pids+=($!)
}
run_page allowed "$allowed"
run_page foreign "$foreign"
run_page public_allowed "$allowed" granted
run_page public_foreign "$foreign" granted
run_page public_ungranted "$allowed" ungranted

for _ in $(seq 300); do
  [ "$(ls "$work/results" | wc -l)" -ge 5 ] && break
  sleep 0.2
done

python3 - "$work/results" <<'PY'
import json, pathlib, sys
results = pathlib.Path(sys.argv[1])
def case(name):
    f = results / f"{name}.json"
    if not f.exists():
        sys.exit(f"FAIL: the page of case {name} reported nothing")
    return json.loads(f.read_text())
failures = []
def expect(name, key, status, success):
    got = case(name)[key]
    if got.get("status") != status or got.get("success") != success:
        failures.append(f"{name} {key}: expected {status}/{success}, got {got}")
for name in ("allowed", "public_allowed"):
    expect(name, "status", 200, True)
    expect(name, "terminals", 200, True)
    expect(name, "sign", 200, True)
for name in ("foreign", "public_foreign"):
    expect(name, "status", 200, True)
    expect(name, "terminals", 403, False)
    expect(name, "sign", 403, False)
# Without the person's grant the browser lets a public page reach nothing on this machine.
for key in ("status", "terminals", "sign"):
    if "error" not in case("public_ungranted")[key]:
        failures.append(f"public_ungranted {key}: reached the bridge: {case('public_ungranted')[key]}")
for name in ("allowed", "foreign", "public_allowed", "public_foreign"):
    if case(name)["img"] != "error":
        failures.append(f"{name} img: an image request was served")
if failures:
    sys.exit("FAIL:\n" + "\n".join(failures))
PY

# Every image request reached the bridge and was refused before the token: the refusal is the
# next line after its request in the bridge's log.
log="$support/http_bridge.log"
requests="$(grep -c '] GET /terminals$' "$log" || true)"
refused="$(grep -c '] refused GET /terminals: origin not allowed$' "$log" || true)"
# Served /terminals: allowed and public_allowed (one each). Refused: the two foreign fetches and
# the four images.
[ "$requests" -eq 8 ] || fail "expected 8 GET /terminals in the log, found $requests"
[ "$refused" -eq 6 ] || fail "expected 6 refused GET /terminals, found $refused"
echo "browser cases passed"
