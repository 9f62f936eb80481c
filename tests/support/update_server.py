#!/usr/bin/env python3
"""A small local web server for tests of the update client and beyond.

Usage:
  update_server.py --cert CERT.pem --key KEY.pem [--routes ROUTES.json]
                   [--static DIR] [--log REQUESTS.jsonl]
  update_server.py --http [--routes ...] [--static ...] [--log ...]

Listens on 127.0.0.1 on a free port and prints "PORT <n>" as its first line
on standard output. HTTPS with the given certificate and key, or plain HTTP
with --http. Ends on SIGTERM (or SIGINT).

The routes file is read again for every request, so a test may rewrite it
while the server runs. It maps a path (with its query, or without it) to:
  {
    "status": 200,                  # default 200
    "headers": {"Name": "value"},   # extra response headers
    "body": "inline text",          # or
    "body_file": "/path/to/file",   # the body read from a file
    "delay": 1.5,                   # seconds to wait before answering
    "cut_short": 100000,            # announce this Content-Length, send the
                                    # body (shorter) and close the connection
    "no_content_length": true,      # stream the body, end it by closing
    "fill": 52428800,               # the body is this many "0" bytes, made
                                    # as they are sent
    "endless": true,                # "0" bytes without end, no Content-Length
    "trickle": 2,                   # send the body at this many bytes a second
    "long_header": 52428800         # add a header line of this many bytes
  }
Unless the headers name it, Content-Length is set to the body's length.
Paths that no route names are served from --static (404 when missing).

With --log, every request is appended as one JSON line:
  {"method": "GET", "path": "/x?y", "headers": {"Accept": "...", ...}}
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "QuarnelTestServer/1"
    sys_version = ""

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.record()
        route = self.find_route()
        if route is not None:
            self.answer_route(route)
        else:
            self.answer_static()

    def record(self):
        log = self.server.options.log
        if not log:
            return
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
        with self.server.log_lock, open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def find_route(self):
        routes_file = self.server.options.routes
        if not routes_file or not os.path.exists(routes_file):
            return None
        with open(routes_file, encoding="utf-8") as source:
            routes = json.load(source)
        bare = urllib.parse.urlsplit(self.path).path
        return routes.get(self.path, routes.get(bare))

    def answer_route(self, route):
        time.sleep(route.get("delay", 0))
        if route.get("endless"):
            return self.answer_endless(route)
        if "body_file" in route:
            with open(route["body_file"], "rb") as source:
                body = source.read()
        elif "fill" in route:
            body = b"0" * route["fill"]
        else:
            body = route.get("body", "").encode("utf-8")
        headers = route.get("headers", {})
        self.send_response(route.get("status", 200))
        for name, value in headers.items():
            self.send_header(name, value)
        if "long_header" in route:
            return self.answer_long_header(route["long_header"])
        named = {name.lower() for name in headers}
        if "cut_short" in route:
            self.send_header("Content-Length", str(route["cut_short"]))
        elif not route.get("no_content_length") and "content-length" not in named:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_body(body, route)

    def answer_long_header(self, size):
        # Sent as it is made: a line built whole first took the busy test
        # machine so long that the client's low-speed limit ended the
        # transfer before its header limit could.
        self.flush_headers()
        piece = b"a" * CHUNK
        try:
            self.wfile.write(b"X-Filler: ")
            for start in range(0, size, CHUNK):
                self.wfile.write(piece[:min(CHUNK, size - start)])
            self.wfile.write(b"\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def answer_endless(self, route):
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.end_headers()
        piece = b"0" * CHUNK
        try:
            while True:
                self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def send_body(self, body, route):
        rate = route.get("trickle")
        chunk = rate if rate else CHUNK
        try:
            for start in range(0, len(body), chunk):
                if rate:
                    time.sleep(1)
                self.wfile.write(body[start:start + chunk])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    def answer_static(self):
        folder = self.server.options.static
        relative = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        if folder:
            full = os.path.realpath(os.path.join(folder, relative))
            if full.startswith(os.path.realpath(folder) + os.sep) and os.path.isfile(full):
                self.send_response(200)
                self.send_header("Content-Length", str(os.path.getsize(full)))
                self.end_headers()
                with open(full, "rb") as source:
                    try:
                        shutil.copyfileobj(source, self.wfile, CHUNK)
                    except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                        pass
                return
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, options, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.options = options
        self.context = context
        self.log_lock = threading.Lock()

    def get_request(self):
        connection, address = self.socket.accept()
        if self.context is None:
            return connection, address
        connection.settimeout(30)
        # The handshake happens on the handler's thread, at its first read.
        return self.context.wrap_socket(connection, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description="local test server")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--http", action="store_true", help="plain HTTP instead of HTTPS")
    parser.add_argument("--routes")
    parser.add_argument("--static")
    parser.add_argument("--log")
    options = parser.parse_args()

    context = None
    if not options.http:
        if not options.cert or not options.key:
            parser.error("--cert and --key are required for HTTPS")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)

    server = Server(options, context)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except SystemExit:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
