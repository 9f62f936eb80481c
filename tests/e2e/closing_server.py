#!/usr/bin/env python3
"""A mail server that is down as a probe sees it: it takes each connection
and closes it without an answer, and appends the time it came (in seconds on
a monotonic clock) and the request's User-Agent (when it sent its head within
a second) as one line to the log file.

Usage: closing_server.py --log FILE
Prints "PORT <n>" once listening."""
import argparse
import socket
import sys
import time


def user_agent(connection):
    connection.settimeout(1.0)
    head = b""
    try:
        while b"\r\n\r\n" not in head and len(head) < 16384:
            piece = connection.recv(4096)
            if not piece:
                break
            head += piece
    except OSError:
        pass
    for line in head.decode("latin-1").split("\r\n"):
        name, _, value = line.partition(":")
        if name.lower() == "user-agent":
            return value.strip()
    return ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    while True:
        connection, _ = listener.accept()
        came = time.monotonic()
        with open(args.log, "a") as log:
            log.write(f"{came:.3f} {user_agent(connection)}\n")
        connection.close()


if __name__ == "__main__":
    sys.exit(main())
