#!/usr/bin/env python3
"""A stand-in ABRA Flexi server for the tests, on 127.0.0.1.

Wine's SChannel has no server side, so the stand-in runs on the Linux side
(the test starts it through CreateProcess, which Wine hands to the host). It
serves HTTP/1.1 over TLS with one of two certificates (a and b, for a kept
pin and its change) or in plain text, one connection at a time, and records
every connection: whether the handshake happened, how many bytes of the
request arrived after it, the request line, headers and body.

The test talks to it over a control connection of JSON lines; the stand-in
ends when that connection closes (so also when the test dies).

    flexi_server.py --certs DIR --dir DIR --mode tls|plain

It writes "<port> <control port>" to DIR/ports once it listens.

Control commands, each answered with one JSON line:
  {"cmd": "cert", "name": "a"}      serve certificate a (or b); answers its pin;
                                    with "oldest_tls": true only TLS 1.0 and 1.1
  {"cmd": "pin", "name": "b"}       the pin of a certificate
  {"cmd": "answers", "list": [...]} the answers to give, in order; then the default
  {"cmd": "records"}                the connections so far (after serving pending ones)
  {"cmd": "clear"}                  forget the records

An answer: {"status": 200, "headers": [["Content-Type", "application/json"]],
  "body": "text" | "body_b64": "..." | "body_size": n, "chunked": bool,
  "close_delimited": bool, "drop": "at-request" | "mid-body"}
or {"raw_b64": "..."}: exactly these bytes, then the connection closes.
"""
import argparse
import base64
import hashlib
import json
import os
import select
import socket
import ssl
import sys

DEFAULT_BODY = '{"winstrom":{"@version":"1.0","companies":{"company":[{"dbNazev":"firma","nazev":"Firma"}]}}}'
HEAD_LIMIT = 1 << 20


def pin_of(cert_file):
    with open(cert_file) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return hashlib.sha256(der).hexdigest()


class Server:
    def __init__(self, certs, mode):
        self.certs = certs
        self.mode = mode
        self.answers = []
        self.records = []
        self.context = None
        if mode == "tls":
            self.use_cert("a")

    def cert_files(self, name):
        return (os.path.join(self.certs, "cert_%s.pem" % name), os.path.join(self.certs, "key_%s.pem" % name))

    def use_cert(self, name, oldest_tls=False):
        cert, key = self.cert_files(name)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if oldest_tls:
            # TLS 1.1 at most: OpenSSL speaks it only at the lowest security level.
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        else:
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert, key)
        self.context = ctx
        return pin_of(cert)

    def next_answer(self):
        if self.answers:
            return self.answers.pop(0)
        return {"status": 200, "body": DEFAULT_BODY}

    def serve(self, sock):
        sock.settimeout(20)
        rec = {"tls": self.mode == "tls", "handshake": "", "bytes": 0, "method": "", "target": "",
               "headers": [], "body_b64": ""}
        self.records.append(rec)
        conn = sock
        try:
            if self.mode == "tls":
                try:
                    conn = self.context.wrap_socket(sock, server_side=True)
                    rec["handshake"] = "ok"
                    rec["version"] = conn.version()
                except (ssl.SSLError, OSError) as e:
                    rec["handshake"] = "failed: %s" % e
                    return
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = self.recv(conn)
                if not chunk:
                    return
                data += chunk
                rec["bytes"] = len(data)
                if len(data) > HEAD_LIMIT:
                    return
            head, _, rest = data.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            parts = lines[0].split(" ")
            rec["method"], rec["target"] = parts[0], parts[1] if len(parts) > 1 else ""
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                rec["headers"].append([name, value.strip()])
                if name.lower() == "content-length":
                    length = int(value.strip())
            body = rest
            while len(body) < length:
                chunk = self.recv(conn)
                if not chunk:
                    break
                body += chunk
                rec["bytes"] += len(chunk)
            rec["body_b64"] = base64.b64encode(body).decode()
            self.answer(conn, self.next_answer())
        except Exception as e:  # recorded; the stand-in keeps serving
            rec["error"] = repr(e)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def recv(conn):
        try:
            return conn.recv(65536)
        except (ssl.SSLError, ConnectionError):
            return b""

    def answer(self, conn, a):
        if a.get("drop") == "at-request":
            return
        if "raw_b64" in a:
            conn.sendall(base64.b64decode(a["raw_b64"]))
            return
        if "body_b64" in a:
            body = base64.b64decode(a["body_b64"])
        elif "body_size" in a:
            body = b"x" * a["body_size"]
        else:
            body = a.get("body", "").encode()
        status = a.get("status", 200)
        headers = a.get("headers", [["Content-Type", "application/json"]])
        out = "HTTP/1.1 %d %s\r\n" % (status, a.get("reason", "X"))
        for k, v in headers:
            out += "%s: %s\r\n" % (k, v)
        if a.get("chunked"):
            out += "Transfer-Encoding: chunked\r\n"
        elif a.get("drop") == "mid-body":
            out += "Content-Length: %d\r\n" % (len(body) + 100)
        elif not a.get("close_delimited"):
            out += "Content-Length: %d\r\n" % len(body)
        out += "Connection: close\r\n\r\n"
        conn.sendall(out.encode("latin-1"))
        if a.get("chunked"):
            step = max(1, len(body) // 3 + 1)
            for i in range(0, len(body), step):
                piece = body[i:i + step]
                conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            conn.sendall(b"0\r\n\r\n")
        else:
            conn.sendall(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--certs", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--mode", default="tls")
    args = ap.parse_args()
    # Let go of the test's streams at once: a reader of them (ctest) would
    # otherwise wait for this process too.
    log = os.open(os.path.join(args.dir, "log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.dup2(log, 1)
    os.dup2(log, 2)
    server = Server(args.certs, args.mode)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.bind(("127.0.0.1", 0))
    control.listen(1)
    tmp = os.path.join(args.dir, "ports.new")
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (listener.getsockname()[1], control.getsockname()[1]))
    os.rename(tmp, os.path.join(args.dir, "ports"))
    ready, _, _ = select.select([control], [], [], 60)
    if not ready:
        return
    ctl, _ = control.accept()
    control.close()
    pending = b""

    def serve_pending():
        while select.select([listener], [], [], 0)[0]:
            sock, _ = listener.accept()
            server.serve(sock)

    while True:
        ready, _, _ = select.select([listener, ctl], [], [])
        if listener in ready:
            sock, _ = listener.accept()
            server.serve(sock)
        if ctl in ready:
            chunk = ctl.recv(1 << 20)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                cmd = json.loads(line)
                reply = {"ok": True}
                c = cmd.get("cmd")
                if c == "cert":
                    reply["pin"] = server.use_cert(cmd["name"], cmd.get("oldest_tls", False))
                elif c == "pin":
                    reply["pin"] = pin_of(server.cert_files(cmd["name"])[0])
                elif c == "answers":
                    server.answers = list(cmd["list"])
                elif c == "records":
                    serve_pending()
                    reply["records"] = server.records
                elif c == "clear":
                    serve_pending()
                    server.records = []
                else:
                    reply = {"ok": False}
                ctl.sendall(json.dumps(reply).encode() + b"\n")


if __name__ == "__main__":
    sys.exit(main())
