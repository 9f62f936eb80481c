#!/usr/bin/env python3
"""A stand-in for a company's HTTP proxy: it tunnels CONNECT requests to
their target and writes one line per request ("CONNECT host:port", or the
method and address of anything else, which it answers with 502) to the log.
Prints "PORT <n>" once it listens on 127.0.0.1.
Usage: connect_proxy.py --log FILE"""
import argparse
import select
import socket
import socketserver
import sys
import threading


class Tunnel(socketserver.StreamRequestHandler):
    def handle(self):
        request_line = self.rfile.readline(8192).decode("latin-1").strip()
        while self.rfile.readline(8192) not in (b"\r\n", b"\n", b""):
            pass
        self.server.record(request_line)
        method, _, rest = request_line.partition(" ")
        target = rest.split(" ")[0]
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.relay(self.connection, upstream)

    @staticmethod
    def relay(client, upstream):
        with upstream:
            ends = [client, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is client else client).sendall(data)


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, log):
        super().__init__(("127.0.0.1", 0), Tunnel)
        self.log = log
        self.lock = threading.Lock()

    def record(self, line):
        with self.lock, open(self.log, "a", encoding="utf-8") as log:
            log.write(line.split(" HTTP/")[0] + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    with Proxy(options.log) as proxy:
        print(f"PORT {proxy.server_address[1]}", flush=True)
        proxy.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
