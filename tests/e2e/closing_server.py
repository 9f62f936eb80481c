#!/usr/bin/env python3
"""A mail server that is down as a probe sees it: it takes each connection
and closes it at once without an answer, and appends the time it came (in
seconds on a monotonic clock) as one line to the log file.

Usage: closing_server.py --log FILE
Prints "PORT <n>" once listening."""
import argparse
import socket
import sys
import time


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
        with open(args.log, "a") as log:
            log.write(f"{time.monotonic():.3f}\n")
        connection.close()


if __name__ == "__main__":
    sys.exit(main())
