#!/usr/bin/env python3
"""A stand-in for the mail web app in end-to-end tests.

Serves the files of pages/ over plain HTTP on 127.0.0.1 and records every
request as one JSON line in the log file (path, query, Cookie header), so a
test can see what the application's pages did. "/report?..." answers 204 and
exists only to be logged (a POST too: a beacon that a page sends as it goes). "/slow/files/NAME" answers like "/files/NAME" after
1.5 seconds. "/redirect?to=ADDRESS" answers 302 to ADDRESS.
"/attached/NAME" answers a one-pixel PNG image as an attachment (to save).
"/attachments/NAME.pdf" answers a one-page PDF inline, with the
Content-Security-Policy that webmails give the attachments they show
("default-src 'none'": no script and no inline style in that document).

Usage: mail_server.py --log FILE [--host ADDRESS] [--port N] [--late SECONDS] [--cookie VALUE] [--pages FOLDER]
Prints "PORT <n>" once listening. With --late the socket listens at once but
requests are answered only after SECONDS (the server "comes up late").
"""
import argparse
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


def small_pdf():
    """One A4 page with a line of text, its cross-reference table exact."""
    text = b"BT /F1 24 Tf 72 760 Td (An attachment) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    table = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    return out


ONE_PIXEL_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
    "0000000d49444154789c63f8cfc0f01f00050001ff89993d1d0000000049454e44ae426082")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--late", type=float, default=0)
    parser.add_argument("--cookie")
    parser.add_argument("--pages", default=PAGES, help="the folder of pages to serve (default: pages/)")
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.pages, **kw)

        def log_message(self, *a):
            pass

        def record(self):
            parts = urllib.parse.urlsplit(self.path)
            entry = {"path": parts.path, "query": urllib.parse.unquote(parts.query),
                     "cookie": self.headers.get("Cookie", "")}
            with lock, open(args.log, "a") as log:
                log.write(json.dumps(entry) + "\n")

        def end_headers(self):
            if args.cookie and urllib.parse.urlsplit(self.path).path.endswith("/"):
                self.send_header("Set-Cookie", f"session={args.cookie}; Max-Age=86400; Path=/")
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def do_GET(self):
            self.record()
            path = urllib.parse.urlsplit(self.path).path
            if path == "/redirect":
                target = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("to", ["/"])[0]
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/report":
                self.send_response(204)
                self.end_headers()
                return
            if path.startswith("/files/"):
                return self.send_download(os.path.basename(path))
            if path.startswith("/attached/"):
                return self.send_attached_image(os.path.basename(path))
            if path.startswith("/attachments/") and path.endswith(".pdf"):
                return self.send_attachment(small_pdf())
            if path.startswith("/slow/files/"):
                time.sleep(1.5)
                return self.send_download(os.path.basename(path))
            super().do_GET()

        def do_POST(self):
            # A beacon ("/report?..." sent as the page goes) is only logged.
            self.record()
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.send_response(204 if urllib.parse.urlsplit(self.path).path == "/report" else 405)
            self.end_headers()

        def send_download(self, name):
            body = (name + " contents\n").encode() * 64
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def send_attached_image(self, name):
            body = ONE_PIXEL_PNG
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def send_attachment(self, body):
            self.send_response(200)
            self.send_header("Content-Type", "application/pdf")
            self.send_header("Content-Disposition", "inline")
            self.send_header("Content-Security-Policy", "default-src 'none'; img-src 'self'")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    if args.late:
        time.sleep(args.late)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
