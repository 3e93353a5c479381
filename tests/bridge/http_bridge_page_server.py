#!/usr/bin/env python3
"""The web page of the browser test: serves page.html on 127.0.0.1 and keeps what each page posts
back to /result?case=NAME in RESULTS_DIR/NAME.json.

    http_bridge_page_server.py RESULTS_DIR BRIDGE_PORT_FILE PORT_FILE

The server takes a free port itself and writes it to PORT_FILE (a port chosen beforehand may be
taken by another test in the meantime); the bridge's port is read from BRIDGE_PORT_FILE when a
page is asked for, as the bridge starts after the page's origin is known.
"""
import http.server
import pathlib
import sys
import urllib.parse

RESULTS, BRIDGE_FILE, PORT_FILE = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])

PAGE = """<!doctype html><html><body><pre id="out">running</pre><script>
const bridge = 'http://127.0.0.1:%(bridge)s';
const name = new URLSearchParams(location.search).get('case');
async function attempt(what, call) {
  try {
    const r = await call();
    let body = null;
    try { body = await r.json(); } catch (e) {}
    return {status: r.status, success: body ? body.success : null, message: body ? body.message : null};
  } catch (e) {
    return {error: String(e)};
  }
}
async function run() {
  const out = {};
  out.status = await attempt('status', () => fetch(bridge + '/status'));
  // A JSON content type makes the browser ask first (CORS preflight).
  out.terminals = await attempt('terminals', () => fetch(bridge + '/terminals', {headers: {'Content-Type': 'application/json'}}));
  out.sign = await attempt('sign', () => fetch(bridge + '/sign', {method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({fileBase64: btoa('signed from a page'), pin: '1234', type: 0, id: 7})}));
  out.img = await new Promise(done => {
    const img = new Image();
    img.onload = () => done('loaded');
    img.onerror = () => done('error');
    img.src = bridge + '/terminals?from=img';
  });
  document.getElementById('out').textContent = JSON.stringify(out);
  await fetch('/result?case=' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (PAGE % {"bridge": BRIDGE_FILE.read_text().strip()}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        name = query.get("case", ["unnamed"])[0]
        length = int(self.headers.get("Content-Length", "0"))
        (RESULTS / (name + ".json")).write_bytes(self.rfile.read(length))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
PORT_FILE.write_text(str(server.server_address[1]))
server.serve_forever()
