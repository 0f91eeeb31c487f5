"""Black-box test support: start the real binaries, talk raw HTTP.

The server always listens on port 9902, so every test that starts it runs
under the ctest resource lock "port9902". devdb runs on a free port with a
fixture database of the test's own.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BUILD = os.environ.get("TAVIN_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
# The server program to test: the build's own, or another command that starts
# it (the Windows .exe under Wine: scripts/test-windows sets TAVIN_SERVER).
SERVER = os.environ.get("TAVIN_SERVER") or os.path.join(BUILD, "tavin-web")
# devdb is a Linux tool: the Windows run uses the Linux build's.
DEVDB = os.environ.get("TAVIN_DEVDB") or os.path.join(BUILD, "devdb")
# The ODBC driver the server is told to use; empty for its own default
# (under Wine, "FreeTDS" reaches the host's unixODBC through odbc32).
ODBC_DRIVER = os.environ.get("TAVIN_ODBC_DRIVER", "")
# The platform of the server under test, for the answers the file system
# decides (Windows file names ignore letter case).
WINDOWS = os.environ.get("TAVIN_PLATFORM", "") == "windows"
# The server runs under Wine (the Windows program tested on Linux).
WINE = os.environ.get("TAVIN_WINE", "") == "1"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SITE = os.path.join(ROOT, "examples", "site")
PORT = 9902
LOG_LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def wait_port(port, timeout=10.0, proc=None):
    end = time.time() + timeout
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def port_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("", port))
            return True
        except OSError:
            return False


class DevDb:
    """devdb on a free port over a copy of a SQL fixture."""

    def __init__(self, fixture_sql, login="tavin:devpass"):
        self.dir = tempfile.mkdtemp(prefix="tavin-devdb-")
        self.db = os.path.join(self.dir, "db.sqlite")
        self.fixture = fixture_sql
        self.login = login
        self.proc = None
        self.port = None

    def start(self, port=0):
        args = [DEVDB, "--db", self.db, "--port", str(port), "--host", "127.0.0.1", "--login", self.login]
        if self.fixture and not os.path.exists(self.db):
            args += ["--init", self.fixture]
        # devdb's own log goes to a file: a pipe nobody reads could fill and block it.
        self.log = open(os.path.join(self.dir, "devdb.log"), "a")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r":(\d+)\s*$", line.strip())
        if not m:
            self.proc.kill()
            self.proc.wait()
            with open(os.path.join(self.dir, "devdb.log")) as f:
                raise RuntimeError("devdb did not start: %r %s" % (line, f.read()))
        self.port = int(m.group(1))
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
            self.log.close()
        self.proc = None

    def restart(self):
        port = self.port
        self.stop()
        return self.start(port)

    def conn_str(self, password="devpass", database="CONFIG"):
        user = self.login.split(":", 1)[0]
        conn = "server=127.0.0.1;user id=%s;password=%s;port=%d;database=%s;encrypt=disable" % (
            user, password, self.port, database)
        if ODBC_DRIVER:
            conn += ";driver=" + ODBC_DRIVER
        return conn

    def control(self, command):
        """Runs EXEC devdb_control through FreeTDS's tsql."""
        user, password = self.login.split(":", 1)
        script = "EXEC devdb_control '%s'\ngo\nexit\n" % command
        subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(self.port), "-U", user, "-P", password],
                       input=script, capture_output=True, text=True, timeout=20)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Server:
    """The real tavin-web, in a site directory, on port 9902."""

    def __init__(self, env, site=None, args=(), program=None):
        # The command that starts the server: SERVER, or another copy of the
        # program (the one unzipped from the Windows zip, under Wine).
        self.program = list(program or [SERVER])
        self.env = dict(os.environ)
        self.env.update(env)
        # Only a site folder made here is removed on close; a caller's (the
        # committed fixtures, a folder the test made) is left alone.
        self._own_site = site is None
        self.site = site or tempfile.mkdtemp(prefix="tavin-site-")
        self.args = list(args)
        self.proc = None
        self._stderr = None
        self._stdout = None

    def start(self, wait=True):
        self._stdout = tempfile.TemporaryFile("w+")
        self._stderr = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen(self.program + self.args, cwd=self.site, env=self.env,
                                     stdout=self._stdout, stderr=self._stderr)
        if wait and not wait_port(PORT, 15, self.proc):
            raise RuntimeError("server did not start: " + self.stderr())
        return self

    def wait(self, timeout=15):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.stop()
        for f in (self._stdout, self._stderr):
            if f:
                f.close()
        if self._own_site:
            shutil.rmtree(self.site, ignore_errors=True)

    def stdout(self):
        self._stdout.seek(0)
        return self._stdout.read()

    def stderr(self):
        self._stderr.seek(0)
        return self._stderr.read()

    def log_lines(self):
        return [LOG_LINE.sub("", l) for l in self.stderr().splitlines()]


def request(raw, port=PORT, timeout=10):
    """Sends raw bytes, reads until the server closes; returns bytes."""
    if isinstance(raw, str):
        raw = raw.encode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except socket.timeout:
                break
            if not b:
                break
            chunks.append(b)
    return b"".join(chunks)


class Answer:
    def __init__(self, raw):
        self.raw = raw
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(" ")[1]) if len(lines[0].split(" ")) > 1 else 0
        self.headers = {}
        self.header_list = []
        for l in lines[1:]:
            k, _, v = l.partition(": ")
            self.headers.setdefault(k.lower(), v)
            self.header_list.append((k, v))
        if self.headers.get("transfer-encoding") == "chunked":
            out = b""
            rest = body
            while True:
                size_line, _, rest = rest.partition(b"\r\n")
                n = int(size_line.split(b";")[0], 16)
                if n == 0:
                    break
                out += rest[:n]
                rest = rest[n + 2:]
            body = out
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())

    def text(self):
        return self.body.decode("utf-8")


def get(path, headers=None, method="GET", body=b"", version="HTTP/1.1"):
    """One request with Connection: close; returns an Answer."""
    h = {"Host": "localhost:9902", "Connection": "close"}
    h.update(headers or {})
    if body:
        h["Content-Length"] = str(len(body))
    head = "%s %s %s\r\n" % (method, path, version) + "".join("%s: %s\r\n" % kv for kv in h.items()) + "\r\n"
    if isinstance(body, str):
        body = body.encode()
    return Answer(request(head.encode("latin-1") + body))
