#!/usr/bin/env python3
"""A real open-source webmail on 127.0.0.1, signed in, for the typing and idle benches.

A bench page is a model of a webmail and leaves things out; this is the real
one, installed from Debian's archive (scripts/deps bench): Roundcube with its
elastic skin, served by PHP's built-in server, over a Dovecot IMAP server
with one local test user whose inbox holds one message with a long quoted
thread. Everything runs in a folder of its own and listens on 127.0.0.1 only.

Roundcube runs twice, once with the plain-text editor (a <textarea>, its
default) and once with the HTML editor (a contenteditable in a frame). In
front of each a small proxy signs in once, by the login form as a person
would, and then hands every program the signed-in session: the programs
start with fresh profiles, and sign-in is not what is measured. The proxy
also adds the typing bench's measuring script to the compose page, and
answers its reports itself.
"""
import http.client
import http.cookies
import http.server
import os
import pwd
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import urllib.parse

ROUNDCUBE = "/var/lib/roundcube"
ROUNDCUBE_SCHEMA = "/usr/share/roundcube/SQL/sqlite.initial.sql"
ROUNDCUBE_DEFAULTS = "/etc/roundcube/defaults.inc.php"
USER, PASSWORD = "bench", "bench-password"
START_TIMEOUT = 20.0
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length", "set-cookie",
               "content-encoding"}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.time() + START_TIMEOUT
    while time.time() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended at start (exit {process.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"{what} did not listen on 127.0.0.1:{port}")


def quoted_message(text_lines):
    """The message the test user replies to: plain text, a long thread quoted in it."""
    body = "\r\n".join(text_lines)
    return ("From: Person Zero <person0@example.org>\r\nTo: bench@example.org\r\n"
            "Subject: the plan for the next quarter\r\nDate: Mon, 2 Mar 2026 09:00:00 +0000\r\n"
            "Message-ID: <thread-1@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n").encode()


def mail_owner():
    """Who owns the mail: the user running the bench, or nobody when that is root (Dovecot refuses uid 0)."""
    if os.getuid() != 0:
        return os.getuid(), os.getgid()
    nobody = pwd.getpwnam("nobody")
    return nobody.pw_uid, nobody.pw_gid


def dovecot_config(folder, port):
    uid, gid = mail_owner()
    # As root, Dovecot's own users run its login and internal processes; as
    # anybody else, that user runs them all.
    users = "" if uid == 0 else (f"default_internal_user = {os.environ.get('USER', 'nobody')}\n"
                                 f"default_login_user = {os.environ.get('USER', 'nobody')}\n")
    return f"""protocols = imap
listen = 127.0.0.1
base_dir = {folder}/run
state_dir = {folder}/state
log_path = {folder}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:{folder}/mail/%u
{users}passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {folder}/users
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={folder}/mail/%u
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
"""


def roundcube_config(folder, imap_port, html_editor):
    return f"""<?php
$config = [];
$config['db_dsnw'] = 'sqlite:///{folder}/roundcube.db?mode=0600';
$config['imap_host'] = '127.0.0.1:{imap_port}';
$config['smtp_host'] = '127.0.0.1:25';
$config['des_key'] = 'bench-only-key-0123456789';
$config['plugins'] = [];
$config['skin'] = 'elastic';
$config['log_dir'] = '{folder}/logs/';
$config['temp_dir'] = '{folder}/temp/';
$config['enable_installer'] = false;
$config['language'] = 'en_US';
// A reply starts above the quote, as the bench's own pages have it.
$config['reply_mode'] = 1;
$config['htmleditor'] = {1 if html_editor else 0};
"""


class Proxy(http.server.ThreadingHTTPServer):
    daemon_threads = True


def make_proxy_handler(webmail, backend_port, state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            self.forward()

        def do_POST(self):
            self.forward()

        def forward(self):
            if webmail.answer_report(self):
                return
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in HOP_HEADERS | {"cookie", "accept-encoding", "host"}}
            headers["Host"] = f"127.0.0.1:{backend_port}"
            with state["lock"]:
                jar = "; ".join(f"{k}={v}" for k, v in state["cookies"].items())
            if jar:
                headers["Cookie"] = jar
            connection = http.client.HTTPConnection("127.0.0.1", backend_port, timeout=60)
            try:
                connection.request(self.command, self.path, body=body, headers=headers)
                response = connection.getresponse()
                payload = response.read()
                remember_cookies(state, response.msg.get_all("Set-Cookie") or [])
                kind = response.getheader("Content-Type") or ""
                if "_action=compose" in self.path and kind.startswith("text/html"):
                    payload = webmail.instrument(payload)
                self.send_response(response.status)
                for name, value in response.getheaders():
                    if name.lower() not in HOP_HEADERS:
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)
            finally:
                connection.close()

        def log_message(self, *args):
            pass

    return Handler


def remember_cookies(state, set_cookies):
    with state["lock"]:
        for header in set_cookies:
            cookie = http.cookies.SimpleCookie()
            cookie.load(header)
            for name, morsel in cookie.items():
                if morsel.value in ("", "-del-") or morsel["expires"].startswith("Thu, 01"):
                    state["cookies"].pop(name, None)
                else:
                    state["cookies"][name] = morsel.value


class Webmail:
    """Dovecot and two Roundcubes (plain-text and HTML editor), each behind a signed-in proxy.

    answer_report(handler) -> bool answers the measuring script's reports (the
    caller's); instrument(html) -> html adds the script to the compose page.
    """

    def __init__(self, thread_lines, instrument, answer_report):
        self.instrument = instrument
        self.answer_report = answer_report
        self.folder = tempfile.mkdtemp(prefix="quarnel-bench-webmail-")
        self.processes, self.proxies, self.urls = [], [], {}
        try:
            imap_port = self.start_dovecot(thread_lines)
            for editor, html in (("textarea", False), ("contenteditable", True)):
                backend = self.start_roundcube(editor, imap_port, html)
                self.urls[editor] = self.start_proxy(backend)
        except BaseException:
            self.close()
            raise

    def start_dovecot(self, thread_lines):
        port = free_port()
        for sub in ("run", "state", f"mail/{USER}/new", f"mail/{USER}/cur", f"mail/{USER}/tmp"):
            os.makedirs(f"{self.folder}/{sub}", exist_ok=True)
        with open(f"{self.folder}/mail/{USER}/new/1.bench", "wb") as message:
            message.write(quoted_message(thread_lines))
        with open(f"{self.folder}/users", "w") as users:
            users.write(f"{USER}:{{PLAIN}}{PASSWORD}\n")
        uid, gid = mail_owner()
        for root, folders, files in os.walk(f"{self.folder}/mail"):
            for name in [root] + [os.path.join(root, f) for f in folders + files]:
                os.chown(name, uid, gid)
        with open(f"{self.folder}/dovecot.conf", "w") as config:
            config.write(dovecot_config(self.folder, port))
        os.chmod(self.folder, 0o755)
        dovecot = subprocess.Popen(["dovecot", "-F", "-c", f"{self.folder}/dovecot.conf"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(dovecot)
        wait_for_port(port, dovecot, "dovecot")
        return port

    def start_roundcube(self, editor, imap_port, html):
        folder = f"{self.folder}/{editor}"
        for sub in ("config", "logs", "temp"):
            os.makedirs(f"{folder}/{sub}", exist_ok=True)
        os.symlink(ROUNDCUBE_DEFAULTS, f"{folder}/config/defaults.inc.php")
        with open(f"{folder}/config/config.inc.php", "w") as config:
            config.write(roundcube_config(folder, imap_port, html))
        with open(ROUNDCUBE_SCHEMA) as schema, sqlite3.connect(f"{folder}/roundcube.db") as db:
            db.executescript(schema.read())
        port = free_port()
        env = dict(os.environ, ROUNDCUBE_CONFIG_DIR=f"{folder}/config", PHP_CLI_SERVER_WORKERS="4")
        # In a group of its own: its workers are stopped with it.
        php = subprocess.Popen(["php", "-S", f"127.0.0.1:{port}", "-t", ROUNDCUBE], cwd=ROUNDCUBE, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        self.processes.append(php)
        wait_for_port(port, php, "php -S")
        return port

    def start_proxy(self, backend_port):
        state = {"lock": threading.Lock(), "cookies": {}}
        proxy = Proxy(("127.0.0.1", 0), make_proxy_handler(self, backend_port, state))
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        self.proxies.append(proxy)
        base = f"http://127.0.0.1:{proxy.server_address[1]}/"
        sign_in(base)
        return base + "?_task=mail&_reply_uid=1&_mbox=INBOX&_action=compose"

    def close(self):
        for proxy in self.proxies:
            proxy.shutdown()
        for process in reversed(self.processes):
            stop_group(process)
        shutil.rmtree(self.folder, ignore_errors=True)


def stop_group(process):
    """Ends a server started in a group of its own, with everything it started."""
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def sign_in(base):
    """The login form, filled in and sent; the proxy keeps the session's cookies."""
    connection_of = urllib.parse.urlsplit(base)
    def request(method, path, body=None):
        connection = http.client.HTTPConnection(connection_of.hostname, connection_of.port, timeout=60)
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        payload = response.read().decode(errors="replace")
        connection.close()
        return response.status, response.getheader("Location") or "", payload

    _, _, page = request("GET", "/?_task=login")
    token = re.search(r'name="_token" value="([^"]+)"', page)
    if not token:
        raise RuntimeError("the webmail's login page has no form token")
    form = urllib.parse.urlencode({"_task": "login", "_action": "login", "_timezone": "UTC", "_url": "",
                                   "_token": token.group(1), "_user": USER, "_pass": PASSWORD})
    status, location, _ = request("POST", "/?_task=login", form)
    if status != 302 or "_task=mail" not in location and location not in ("./", "/"):
        raise RuntimeError(f"signing in to the webmail failed (HTTP {status}, to '{location}')")
