#!/usr/bin/env bash
# Headless Chromium with extension/ loaded unpacked and our host registered by `tavrel-cli nmh
# install` in the profile's NativeMessagingHosts folder. A page served from a loopback server
# uses the extension's page API to ping the real `tavrel`, list the SoftHSM2 demo token and try to
# sign, then posts what it got back to the server: first as a page nobody allowed (no marker, no
# token names), then as one in the person's list. One host serves all of a page's messages.
#
#   nmh_chromium_e2e.sh TAVREL TAVREL_CLI SOURCE_DIR
set -euo pipefail
tavrel="$1" cli="$2" source="$3"
own_id="npefiifbofahbopggenngmjfflkmbded"

work="$(mktemp -d)"
server_pid="" browser_pid=""
cleanup() {
  local status=$?
  set +e
  [ -n "$browser_pid" ] && kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$work/home" APPDATA="$work/appdata"
mkdir -p "$HOME"
support="$APPDATA/com.tavrel/tavrel"
eval "$("$source/scripts/demo-token" --support-dir "$support")"
export SOFTHSM2_CONF
printf '{"settings_provider": 1, "settings_pkcs11_path": "%s"}\n' "$PKCS11_MODULE" > "$support/settings.json"

profile="$work/profile"
"$cli" nmh install --host "$tavrel" --browser-dir "$profile/NativeMessagingHosts" \
  || fail "tavrel-cli nmh install failed"
grep -q "\"chrome-extension://$own_id/\"" "$profile/NativeMessagingHosts/com.orbel.tavrel.json" \
  || fail "the host manifest does not allow our extension"

# The page and a receiver for its result. The page waits a moment for the extension's marker
# (only pages the person allowed get it), then pings ten times, lists the tokens and tries to sign.
cat > "$work/page.html" <<'HTML'
<!doctype html><title>bridge</title><pre id="out">waiting</pre>
<script>
const replies = {};
const expected = 12;
function report(result) {
  document.getElementById("out").textContent = JSON.stringify(result);
  fetch("/result", {method: "POST", body: JSON.stringify(result)});
}
window.addEventListener("message", (e) => {
  if (e.source !== window || !e.data || e.data.source !== "tavrel-extension" || !e.data.reply) return;
  replies[e.data.requestId] = e.data.reply;
  if (Object.keys(replies).length === expected) {
    report({marker: document.documentElement.dataset.tavrelExtension || null, replies});
  }
});
function ask() {
  for (let i = 0; i < 10; i++) window.postMessage({source: "tavrel-page", requestId: "p" + i, type: "PING"}, "*");
  window.postMessage({source: "tavrel-page", requestId: "t1", type: "GET_TERMINALS"}, "*");
  window.postMessage({source: "tavrel-page", requestId: "s1", type: "SIGN_REQUEST"}, "*");
  setTimeout(() => report({timeout: replies}), 20000);
}
setTimeout(ask, 3000);
</script>
HTML
cat > "$work/server.py" <<'PY'
import http.server, sys, os
work = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k): super().__init__(*a, directory=work, **k)
    def log_message(self, *a): pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(os.path.join(work, "result.json.tmp"), "wb") as f: f.write(body)
        os.replace(os.path.join(work, "result.json.tmp"), os.path.join(work, "result.json"))
        self.send_response(204); self.end_headers()
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(work, "port"), "w") as f: f.write(str(server.server_port))
server.serve_forever()
PY
python3 "$work/server.py" "$work" & server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
# No desktop instance answers the host's question in this test.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"

# One browser run against the page; the page's result is left in result.json.
browse() {
  rm -f "$work/result.json"
  : > "$support/nmh.log"
  chromium --headless=new --no-sandbox --disable-gpu --no-first-run --no-default-browser-check \
    --user-data-dir="$profile" \
    --disable-features=DisableLoadExtensionCommandLineSwitch \
    --load-extension="$source/extension" \
    "http://127.0.0.1:$port/page.html" >"$work/chromium.log" 2>&1 & browser_pid=$!
  for _ in $(seq 900); do [ -s "$work/result.json" ] && break; sleep 0.1; done
  kill "$browser_pid" 2>/dev/null; wait "$browser_pid" 2>/dev/null || true
  browser_pid=""
  [ -s "$work/result.json" ] || { tail -20 "$work/chromium.log" >&2; fail "the page reported nothing"; }
}

check() {  # allowed: 1 when the page's origin is in the person's list
  python3 - "$work/result.json" "$support" "$own_id" "$1" <<'PY' || { tail -20 "$work/chromium.log" >&2; exit 1; }
import json, sys, os
result = json.load(open(sys.argv[1]))
support, own_id, allowed = sys.argv[2], sys.argv[3], sys.argv[4] == "1"
def check(ok, what):
    if not ok:
        print("FAIL:", what, json.dumps(result), file=sys.stderr); sys.exit(1)
check("timeout" not in result, "the page did not get all replies")
replies = result["replies"]
for i in range(10):
    check(replies["p%d" % i] == {"success": True, "message": "pong", "data": {"host": "tavrel", "version": "1"},
                                  "requestId": "p%d" % i, "type": "PING"}, "ping reply")
terminals = replies["t1"]
sign = replies["s1"]
check(sign["success"] is False and "Only PING and GET_TERMINALS" in sign["message"],
      "signing is refused by the extension")
nmh = open(os.path.join(support, "nmh.log")).read()
check(nmh.count("NMH start") == 1, "one host for all the page's messages, not one each")
check(nmh.count("REQ type=PING") == 10 and "REQ type=GET_TERMINALS" in nmh, "nmh.log records the requests")
check("origin=http://127.0.0.1:" in nmh, "the host learns the page's origin")
if allowed:
    check(result["marker"] is not None, "an allowed page sees the extension's marker")
    check(terminals["success"] is True and terminals["message"] == "ok", "token listing")
    names = [t["name"] for t in terminals["data"]]
    check(any(n.startswith("Demo Signer") for n in names), "the demo token is listed")
    boot = open(os.path.join(support, "boot.log")).read()
    check("main entered args=[chrome-extension://%s/" % own_id in boot, "the host got our origin as argument")
    check("launchedByBrowser=true" in boot, "the host saw the browser start")
    print("ok: an allowed page pings, lists (%s), cannot sign; one host for its 12 messages" % ", ".join(names))
else:
    check(result["marker"] is None, "a page the person did not allow is not shown the marker")
    check(terminals == {"success": False, "message": "Open Tavrel to let this page see your signature tokens.",
                        "requestId": "t1", "type": "GET_TERMINALS"}, "no tokens for a page nobody allowed")
    print("ok: a page nobody allowed gets no marker and no token names, and is told to open Tavrel")
PY
}

browse
check 0
printf '{"settings_provider": 1, "settings_pkcs11_path": "%s", "settings_bridge_allowed_origins": "http://127.0.0.1:%s"}\n' \
  "$PKCS11_MODULE" "$port" > "$support/settings.json"
browse
check 1
