#!/usr/bin/env python3
"""The page script in headless Chromium.

Two HTTP servers on 127.0.0.1 (two origins) serve a page that stubs
window.chrome.webview and performance.now() and then runs the app's page
script, made for the first origin. Through the DevTools protocol (over
--remote-debugging-pipe) the test evaluates scripts and raises trusted
input, and reads what the page posted.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

KEY = "00112233445566778899aabbccddeeff"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def serve(script_holder):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/page-script.js"):
                body = script_holder["text"].encode()
                kind = "text/javascript"
            else:
                body = PAGE.encode()
                kind = "text/html; charset=utf-8"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8">
<script>
window.posted = [];
window.chrome = { webview: { postMessage: function (t) { window.posted.push(t); } } };
window.fakeNow = 0;
performance.now = function () { return window.fakeNow; };
</script>
<script src="/page-script.js"></script>
</head><body><input id="field" autofocus style="width:300px;height:40px"></body></html>
"""


class Browser:
    def __init__(self, profile):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if not exe:
            raise SystemExit("chromium is missing: run scripts/setup")
        args = [exe, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def fds():
            os.dup2(to_chrome_r, 3)
            os.dup2(from_chrome_w, 4)

        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL,
                                     preexec_fn=fds, close_fds=False)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buf = b""
        self.next_id = 0
        self.events = []

    def _read(self):
        while b"\0" not in self.buf:
            chunk = os.read(self.from_chrome, 65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_chrome, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._read()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, name, session):
        for i, m in enumerate(self.events):
            if m.get("method") == name and m.get("sessionId") == session:
                del self.events[i]
                return m
        while True:
            m = self._read()
            if m.get("method") == name and m.get("sessionId") == session:
                return m
            self.events.append(m)

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Page:
    def __init__(self, browser, url):
        self.b = browser
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.s = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Page.enable", session=self.s)
        browser.call("Page.navigate", {"url": url}, session=self.s)
        browser.wait_event("Page.loadEventFired", self.s)

    def eval(self, expr):
        r = self.b.call("Runtime.evaluate", {"expression": expr, "returnByValue": True}, session=self.s)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: " + expr + ": " + json.dumps(r["exceptionDetails"]))
        return r["result"].get("value")

    def posted(self):
        return self.eval("window.posted.slice()")

    def clear(self):
        self.eval("window.posted.length = 0")

    def at(self, ms):
        self.eval("window.fakeNow = %d" % ms)

    def key(self):
        for kind in ("keyDown", "keyUp"):
            self.b.call("Input.dispatchKeyEvent", {"type": kind, "key": "a", "code": "KeyA", "text": "a" if kind == "keyDown" else "",
                                                   "windowsVirtualKeyCode": 65}, session=self.s)

    def click(self):
        for kind in ("mousePressed", "mouseReleased"):
            self.b.call("Input.dispatchMouseEvent", {"type": kind, "x": 20, "y": 20, "button": "left",
                                                     "clickCount": 1}, session=self.s)


def main():
    signal.alarm(150)  # the whole test is bounded
    dump = sys.argv[1]
    holder = {"text": ""}
    a = serve(holder)
    b = serve(holder)
    origin_a = "http://127.0.0.1:%d" % a.server_address[1]
    origin_b = "http://127.0.0.1:%d" % b.server_address[1]
    run = subprocess.run(["wine", dump, origin_a, KEY], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    holder["text"] = run.stdout.decode()
    check(run.returncode == 0 and "performance.now()" in holder["text"], "the app's page script was read")

    profile = tempfile.mkdtemp(prefix="korvel-chromium-")
    browser = Browser(profile)
    try:
        p = Page(browser, origin_a + "/app")
        names = ["nativeLogin", "nativeNoLogin", "nativeLogout", "nativeAutostart", "nativeFlexi", "nativeONIXAPI",
                 "nativeMRP", "nativeMRPAPI", "nativeSide"]
        check(p.eval("[%s].every(function (n) { return typeof window[n] === 'function'; })" %
                     ",".join("'%s'" % n for n in names)), "the service's origin gets the nine functions")

        p.eval("""nativeLogin('pohoda:cs'); nativeNoLogin('omega:sk'); nativeLogout();
                  nativeAutostart('off'); nativeFlexi('cs:https://firma.flexibee.eu:5434/c/demo');
                  nativeONIXAPI('en:https://onix.example/api'); nativeMRP('sk:{"server":"s:1"}');
                  nativeMRPAPI('cs:{"port":8080}'); nativeSide('show');
                  nativeSide(''); nativeSide(0); nativeSide(null)""")
        k = KEY
        want = ["login:%s:pohoda:cs" % k, "nologin:%s:omega:sk" % k, "logout:%s" % k, "autostart:%s:off" % k,
                "flexi:%s:cs:https://firma.flexibee.eu:5434/c/demo" % k, "onixapi:%s:en:https://onix.example/api" % k,
                'mrp:%s:sk:{"server":"s:1"}' % k, 'mrpapi:%s:cs:{"port":8080}' % k, "side:%s:show" % k,
                "side:%s" % k, "side:%s" % k, "side:%s" % k]
        got = p.posted()
        check(got == want, "each function posts its verb, the key and a truthy argument: %r" % got)
        p.clear()

        p.eval("""window.dispatchEvent(new KeyboardEvent('keydown', {key: 'a'}));
                  window.dispatchEvent(new PointerEvent('pointerdown'));
                  document.getElementById('field').dispatchEvent(new Event('input', {bubbles: true}));""")
        check(p.posted() == [], "scripted events post nothing: %r" % p.posted())

        p.at(0)
        p.key()
        check(p.posted() == ["active:" + k], "the first trusted key posts active at once: %r" % p.posted())
        p.at(9999)
        p.key()
        p.click()
        check(p.posted() == ["active:" + k], "nothing more within 10 s: %r" % p.posted())
        p.at(10000)
        p.click()
        check(p.posted() == ["active:" + k] * 2, "a trusted click 10 s later posts again: %r" % p.posted())
        p.at(20000)
        p.key()  # keydown and input together
        check(p.posted() == ["active:" + k] * 3, "a key that also types posts once: %r" % p.posted())

        q = Page(browser, origin_b + "/app")
        check(q.eval("typeof window.nativeLogin") == "undefined" and q.eval("typeof window.nativeSide") == "undefined",
              "another origin gets no functions")
        q.at(0)
        q.key()
        q.click()
        check(q.posted() == [], "another origin posts nothing on trusted input: %r" % q.posted())
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
        a.shutdown()
        b.shutdown()
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
