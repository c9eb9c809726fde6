#!/usr/bin/env python3
"""A local HTTPS server for tests that records every request it receives.

It listens on 127.0.0.1 on a port the system picks and prints that port as the first line of its standard
output. Certificates are made with the openssl command in --dir when missing: ca.pem (the authority a test
trusts), server.pem/server.key (signed by it, for the Telegram and Discord host names and localhost), a
second, untrusted authority with its own server certificate for --untrusted, and for --self-signed a certificate
for the same names that signs itself. An answer's status and body are those of the command line (a small JSON
text by the status), or of answer.status and answer.body in --dir once a test has put them there.

Every request is stored in --dir/requests as NNN.body (the raw body) and NNN.json (method, path, headers, and
the body as the standard library's own parsers read it: "form" for URL-encoded bodies, "json" for JSON, "parts"
for multipart bodies, each part's bytes in NNN.part-K). NNN.json is written last, by a rename, so a reader that
sees it finds the body complete.
"""
import argparse
import email.parser
import email.policy
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

HOST_NAMES = ["api.telegram.org", "discord.com", "*.discord.com", "discordapp.com", "*.discordapp.com", "localhost"]


def run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=Velmaron test " + name, "-keyout", key, "-out", cert,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def make_server_cert(folder, name, ca_key, ca_cert):
    key, csr, cert = (os.path.join(folder, name + ext) for ext in (".key", ".csr", ".pem"))
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
        "-keyout", key, "-out", csr)
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOST_NAMES) + ",IP:127.0.0.1\n")
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", extensions, "-out", cert)
    return cert, key


def make_self_signed_cert(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=api.telegram.org", "-keyout", key, "-out", cert,
        "-addext", "subjectAltName=" + ",".join("DNS:" + h for h in HOST_NAMES))


def ensure_certificates(folder, self_signed):
    if not os.path.exists(os.path.join(folder, "untrusted-server.pem")):
        ca_key, ca_cert = make_authority(folder, "ca")
        make_server_cert(folder, "server", ca_key, ca_cert)
        rogue_key, rogue_cert = make_authority(folder, "untrusted-ca")
        make_server_cert(folder, "untrusted-server", rogue_key, rogue_cert)
    if self_signed and not os.path.exists(os.path.join(folder, "self-signed.pem")):
        make_self_signed_cert(folder, "self-signed")


def parse_body(content_type, body):
    kind = content_type.split(";")[0].strip().lower()
    if kind == "application/x-www-form-urlencoded":
        return {"form": urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True, strict_parsing=True)}
    if kind == "application/json":
        return {"json": json.loads(body.decode("utf-8"))}
    if kind == "multipart/form-data":
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
        if message.defects:
            return {"multipart_defects": [str(d) for d in message.defects]}
        parts = []
        for part in message.iter_parts():
            parts.append({"name": part.get_param("name", header="content-disposition"),
                          "filename": part.get_filename(),
                          "content_type": part.get_content_type() if part.get("Content-Type") else None,
                          "payload": part.get_payload(decode=True)})
        return {"parts": parts}
    return {}


class Recorder:
    def __init__(self, folder):
        self.folder = os.path.join(folder, "requests")
        os.makedirs(self.folder, exist_ok=True)
        self.lock = threading.Lock()
        self.count = 0

    def store(self, handler, body):
        with self.lock:
            self.count += 1
            number = self.count
        stem = os.path.join(self.folder, "%03d" % number)
        with open(stem + ".body", "wb") as f:
            f.write(body)
        record = {"method": handler.command, "path": handler.path, "version": handler.request_version,
                  "headers": [[k, v] for k, v in handler.headers.items()]}
        try:
            parsed = parse_body(handler.headers.get("Content-Type", ""), body)
        except Exception as failure:  # a body the parsers refuse is part of what the test looks at
            parsed = {"parse_error": repr(failure)}
        for index, part in enumerate(parsed.get("parts", [])):
            path = "%s.part-%d" % (stem, index)
            with open(path, "wb") as f:
                f.write(part.pop("payload") or b"")
            part["file"] = path
        record.update(parsed)
        with open(stem + ".tmp", "w") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(stem + ".tmp", stem + ".json")


def make_handler(options, recorder):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            recorder.store(self, body)
            if options.delay_ms > 0:
                time.sleep(options.delay_ms / 1000.0)
            status, answer = options.status, None
            # An answer set while the server runs (HttpsTestServer::answerWith) wins over the command line's.
            chosen = os.path.join(options.dir, "answer.status")
            if os.path.exists(chosen):
                with open(chosen) as f:
                    status = int(f.read())
                with open(os.path.join(options.dir, "answer.body"), "rb") as f:
                    answer = f.read()
            if answer is None:
                answer = b'{"ok":true}' if 200 <= status < 300 else b'{"ok":false}'
            try:
                self.send_response(status)
                if options.retry_after is not None:
                    self.send_header("Retry-After", str(options.retry_after))
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(answer)
            except OSError:
                pass  # the client gave up waiting

        do_GET = do_PUT = do_POST

        def log_message(self, *args):
            pass

    return Handler


class TlsServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a client that stalls in it holds up no one else.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(request, client_address, self)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--retry-after", type=int)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--untrusted", action="store_true", help="serve a certificate of the untrusted authority")
    parser.add_argument("--self-signed", action="store_true", help="serve a certificate that signs itself")
    options = parser.parse_args()

    ensure_certificates(options.dir, options.self_signed)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    name = "self-signed" if options.self_signed else "untrusted-server" if options.untrusted else "server"
    context.load_cert_chain(os.path.join(options.dir, name + ".pem"), os.path.join(options.dir, name + ".key"))
    server = TlsServer(("127.0.0.1", 0), make_handler(options, Recorder(options.dir)), context)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
