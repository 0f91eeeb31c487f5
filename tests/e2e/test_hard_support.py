"""Shared pieces of the hardening tests (no tests here): a fixture site with a
secret planted beside it, raw connections that read every answer of a
pipelined exchange, signed cookies built from scratch, /proc figures."""
import base64
import hashlib
import hmac
import json
import os
import shutil
import socket
import tempfile
import time

from harness import PORT, DevDb, Server

FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures")
SITE_SQL = os.path.join(FIXTURES, "site.sql")
HARD_SITE = os.path.join(FIXTURES, "hard", "site")
SECRET = "TOP-SECRET-7f3a9c"  # planted outside the site; must never be served
COOKIE = "tavin-session"


def start_site_server(cls, root, site, env, db=None):
    """devdb (a new one over SITE_SQL unless given) and the server on `site`,
    for a test class: sets cls.root, cls.db and cls.server. `env` gives the
    server's settings from the database. On failure everything made is
    removed and the error raised."""
    cls.root = root
    cls.db = db or DevDb(SITE_SQL).start()
    try:
        cls.server = Server(env(cls.db), site=site).start()
    except Exception:
        cls.db.cleanup()
        shutil.rmtree(root, ignore_errors=True)
        raise


def stop_site_server(cls):
    cls.server.close()
    cls.db.cleanup()
    shutil.rmtree(cls.root, ignore_errors=True)


def make_site():
    """A copy of the fixture site under a fresh folder, with secret files
    beside the site directory. Returns (root, site)."""
    root = tempfile.mkdtemp(prefix="tavin-hard-")
    site = os.path.join(root, "site")
    shutil.copytree(HARD_SITE, site)
    for name in ("secret.txt", "secret.html"):
        with open(os.path.join(root, name), "w") as f:
            f.write(SECRET + "\n")
    return root, site


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case name -> first value
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())

    def __repr__(self):
        return "<%d %r>" % (self.status, self.body[:60])


def parse_answers(data, head_requests=0):
    """Splits a byte stream into answers. Returns (answers, leftover bytes).
    Interim 1xx answers are kept in the list."""
    answers = []
    while data:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            break
        lines = data[:end].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ", 2)
        if len(parts) < 2 or not parts[0].startswith("HTTP/1."):
            break
        status = int(parts[1])
        headers = {}
        for l in lines[1:]:
            k, _, v = l.partition(":")
            headers.setdefault(k.strip().lower(), v.strip())
        rest = data[end + 4:]
        if status < 200 or status in (204, 304):
            body = b""
        elif headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                nl = rest.find(b"\r\n")
                if nl < 0:
                    return answers, data
                n = int(rest[:nl].split(b";")[0], 16)
                if n == 0:
                    t = rest.find(b"\r\n\r\n", nl)
                    rest = rest[t + 4:] if t >= 0 else b""
                    break
                body += rest[nl + 2:nl + 2 + n]
                rest = rest[nl + 2 + n + 2:]
        elif "content-length" in headers:
            n = int(headers["content-length"])
            body, rest = rest[:n], rest[n:]
        else:
            body, rest = rest, b""
        answers.append(Answer(status, headers, body))
        data = rest
    return answers, data


def exchange(raw, timeout=5.0):
    """Sends raw bytes on one connection and reads until the server closes
    (or timeout seconds pass without a byte). Returns (answers, closed)."""
    chunks = []
    closed = False
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        try:
            s.sendall(raw)
        except OSError:
            pass  # the server may answer and close before taking everything
        while True:
            try:
                b = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                closed = True
                break
            if not b:
                closed = True
                break
            chunks.append(b)
    answers, _ = parse_answers(b"".join(chunks))
    return answers, closed


def b64(data):
    return base64.urlsafe_b64encode(data).decode()


def make_cookie(key, values, when=None, name=COOKIE, payload=None):
    """A session cookie value built the way the server builds it: T|V|MAC
    with V the serialized values, MAC = HMAC-SHA256(key, name|T|V); a text
    key is taken as its UTF-8 bytes."""
    t = str(int(time.time()) if when is None else when)
    p = payload if payload is not None else json.dumps(values).encode()
    v = b64(p)
    k = key if isinstance(key, bytes) else key.encode()
    mac = hmac.new(k, ("%s|%s|%s" % (name, t, v)).encode(), hashlib.sha256).digest()
    return b64(("%s|%s|" % (t, v)).encode() + mac)


def proc_status(pid):
    """VmRSS in KiB and the thread count of a process."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "Threads"):
                out[k] = int(v.split()[0])
    return out


def wait_until(pred, timeout=10.0, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()
