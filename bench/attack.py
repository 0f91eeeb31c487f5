#!/usr/bin/env python3
"""Slow clients against the real server: can any kind of them starve the others?

For each attacker kind, a fresh tavin-web (with devdb and the example site)
faces N connections of that kind held for HOLD seconds, while a probe asks for
a small static file on a new connection every 50 ms. Measured: the probe's
answers and latency, the server's peak RSS and threads (from /proc), and
whether it serves normally once the attackers have gone.

Bounded in count and time and stops by itself; runs on loopback, in a private
network namespace when run as root (the server always takes port 9902).

    bench/attack.py [--build DIR] [--conns 1100,4000] [--hold 12] [--kinds K,...] [--append FILE]
                    [--server CMD] [--devdb PATH] [--odbc-driver NAME] [--p99 MS] [--check]

--server runs another program as the server (the Windows build's
tavin-web-wine: the .exe under Wine), with the devdb of --devdb (the Linux
build's) and the ODBC driver --odbc-driver (FreeTDS under Wine); the
environment's TAVIN_SERVER, TAVIN_DEVDB and TAVIN_ODBC_DRIVER (the black-box
tests' own) give their defaults. --p99 is the bound of the goal's probe p99
(100 ms; Wine's own cost needs more), and --check makes the exit status say
whether every round met the goal (for a test that runs a small round).

Kinds with counts of their own: many-ranges (12 connections), read-only-tmp
(1,100), spill (4,000) and vanish (1,100; needs root for a network namespace
of the clients' own, whose link then goes down: they vanish without a word).
zero-window: unfinished 1 MB heads whose clients close once the server has
stopped reading them; their closes wait behind their unsent bytes.
guessing: no probe; wrong passwords for one user as fast as answers come,
from one kept-alive client and then from 100 loopback addresses, 2,000
pipelined guesses on one connection, the server's processor time for one
sign-in with a 10 MiB USER, PASS and multipart USER, and for 64 such
sign-ins whose clients leave at once.

--append adds the table to FILE (bench/run passes bench/RESULTS.md).
"""
import argparse
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PORT = 9902
PROBE_EVERY = 0.05
PROBE_TIMEOUT = 5.0
DB_CONNS = 2000  # concurrent /api/branches requests against a stalled database
FLOOD_CONNS = 512  # clients asking for a folder listing again and again
MEMORY_LIMIT = 256 << 20  # the server's memory limit; the README says to plan for twice it
# A head asking for 1,024 one-byte ranges of the 1 KiB file, and one of
# 250,000 "-1" ranges (750 KB) of the 1 MiB file: once 115 KB and 32.5 MB
# answers, now the file itself.
MANY_RANGES = b"GET /assets/bench-1k.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=" + b",".join([b"0-0"] * 1024) + b"\r\n\r\n"
HUGE_RANGES = b"GET /assets/bench-1m.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=" + b",".join([b"-1"] * 250000) + b"\r\n\r\n"
# The flood's clients pipeline this many listing requests each and read
# every answer, so the listings never stop coming for the whole hold.
FLOOD_PIPELINE = 1000
# What the probe asks for: a static file; during the listing flood also the
# sign-in form and a back-office style sheet, which go without a lane.
PROBE_PATHS = ["/assets/bench-1k.bin"]
FLOOD_PROBE_PATHS = ["/", "/quorval/css/backoffice.css", "/assets/bench-1k.bin"]

KINDS = {
    "slow-body": "POST bodies over 64 KiB, one byte a second",
    "slow-chunked": "chunked POST bodies, one chunk a second",
    "slow-head": "unfinished heads, a header line a second",
    "unread-page": "readers that never read a 1 MB rendered page",
    "unread-file": "readers that never read a 1 MiB static file",
    "unread-listing": "readers that never read a 20,000-entry folder listing",
    "big-head": "unfinished 1 MB heads",
    "db-stall": "%d requests for /api/branches while the database stalls" % DB_CONNS,
    "big-signin": "64 sign-ins with a 10 MiB USER at once",
    "expect-hold": "sign-ins that wait for 100 Continue and never send their body",
    "head-rescan": "4 heads of 1 MiB of tiny fields, then a body a byte every 10 ms",
    "reserve-takeover": "150 unfinished 1 MiB heads and 9,000 unfinished 3,000-byte heads",
    "many-range": "readers that never read answers to 1,024 one-byte ranges (every 16th: 250,000 in a 750 KB head)",
    "listing-flood": "%d clients asking for a 5,000-entry listing again and again (probes: /, a back-office style "
                     "sheet, a static file)" % FLOOD_CONNS,
    "many-ranges": "unread answers of %d byte ranges each" % 250000,
    "read-only-tmp": "readers that never read a 1 MB page, temporary folder not writable",
    "spill": "readers that never read a 1 MB page (spilled bytes)",
    "vanish": "unread pages and unfinished 1 MB heads, then the clients vanish",
    "zero-window": "unfinished 1 MB heads whose clients close while the server has stopped reading them",
    "guessing": "wrong passwords for one user, from one client and from 100 addresses; 10 MiB sign-in fields",
}
# Kinds whose count is their own, whatever --conns says.
# (Those of the reports they reproduce.)
FIXED_CONNS = {"db-stall": DB_CONNS, "listing-flood": FLOOD_CONNS, "big-signin": 64, "head-rescan": 4,
               "reserve-takeover": 9150, "many-ranges": 12, "read-only-tmp": 1100, "spill": 4000, "vanish": 1100}
READING_KINDS = ("db-stall", "listing-flood", "big-signin", "expect-hold")  # attackers that read and drop what comes
# Seconds between the bytes an attacker trickles (one a second unless said).
TICKS = {"head-rescan": 0.01}
# A body of 10 MiB that is all USER, as a sign-in form.
BIG_SIGNIN_BODY = b"USER=" + b"a" * ((10 << 20) - 12) + b"&PASS=x"
RANGES = 250000
VANISH_NET = ("10.77.0.1", "10.77.0.2")  # the server's side, the clients' side
VANISH_WAIT = 90  # seconds allowed for what vanished clients held to come back
RECOVERY_WAIT = 60  # seconds allowed for the first answer once non-reading clients have gone


def log(*a):
    print(*a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- setting up


def make_site(work):
    site = os.path.join(work, "site")
    shutil.copytree(os.path.join(ROOT, "examples", "site"), site)
    with open(os.path.join(site, "assets", "bench-1k.bin"), "wb") as f:
        f.write(os.urandom(1024))
    with open(os.path.join(site, "assets", "bench-1m.bin"), "wb") as f:
        f.write(os.urandom(1 << 20))
    # A public page of about 1 MB, rendered through the template engine.
    line = "<p>" + "tavin " * 20 + "</p>\n"
    with open(os.path.join(site, "big.html"), "w") as f:
        f.write("<html><body>\n" + line * ((1 << 20) // len(line) + 1) + "</body></html>\n")
    many = os.path.join(site, "assets", "many")
    os.makedirs(many)
    for i in range(20000):
        open(os.path.join(many, "file-with-a-longish-name-%05d.txt" % i), "w").close()
    flood = os.path.join(site, "assets", "list5k")
    os.makedirs(flood)
    for i in range(5000):
        open(os.path.join(flood, "file-with-a-longish-name-%05d.txt" % i), "w").close()
    return site


class DevDb:
    def __init__(self, program, work, driver=""):
        self.login = ("tavin", "attack-%d" % os.getpid())
        self.driver = driver  # the ODBC driver the server is told to use; empty for its default
        args = [program, "--db", os.path.join(work, "attack.db"), "--port", "0",
                "--init", os.path.join(ROOT, "tools", "devdb", "sample.sql"), "--login", "%s:%s" % self.login,
                "--max-connections", str(DB_CONNS + 1000)]
        self.log = open(os.path.join(work, "devdb.log"), "w")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, text=True)
        m = re.search(r":(\d+)\s*$", self.proc.stdout.readline().strip())
        if not m:
            raise SystemExit("devdb did not start")
        self.port = int(m.group(1))

    def conn_str(self):
        conn = "server=127.0.0.1;port=%d;user id=%s;password=%s;database=CONFIG;encrypt=disable" % (
            self.port, self.login[0], self.login[1])
        return conn + (";driver=" + self.driver if self.driver else "")

    def control(self, command):
        script = "EXEC devdb_control '%s'\ngo\nexit\n" % command
        subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(self.port), "-U", self.login[0], "-P", self.login[1]],
                       input=script, capture_output=True, text=True, timeout=30)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Server:
    def __init__(self, command, site, db, work, extra_env=None):
        env = dict(os.environ, CONN_STR=db.conn_str(), SESSION_HASH_KEY="attack-%d-%f" % (os.getpid(), time.time()))
        env.update(extra_env or {})
        self.err = open(os.path.join(work, "tavin.log"), "a")
        self.proc = subprocess.Popen(command, cwd=site, env=env, stdout=subprocess.DEVNULL, stderr=self.err)
        deadline = time.time() + 30  # Wine takes seconds to start a program
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=0.2).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise SystemExit("tavin-web did not start")

    def status(self):
        rss = threads = 0
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1]) * 1024
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        return rss, threads

    def held(self):
        """(descriptors, temporary files, MiB in them) the server holds now."""
        fds = tmp = size = 0
        base = "/proc/%d/fd" % self.proc.pid
        for name in os.listdir(base):
            fds += 1
            try:
                target = os.readlink(os.path.join(base, name))
                if target.endswith("(deleted)") or "/#" in target:
                    tmp += 1
                    size += os.stat(os.path.join(base, name)).st_size
            except OSError:
                pass
        return fds, tmp, size >> 20

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.err.close()


# ---------------------------------------------------------------- the probe


def get(path, timeout=PROBE_TIMEOUT):
    """One GET on a new connection; the status, or None when it failed."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(("GET %s HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n" % path).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        m = re.match(rb"HTTP/1\.1 (\d{3})", data)
        return int(m.group(1)) if m else None
    except OSError:
        return None


def post_login(timeout=PROBE_TIMEOUT):
    """A sign-in with wrong credentials; the status, or None."""
    body = b"USER=probe&PASS=wrong"
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(b"POST /login HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n"
                      b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s" %
                      (len(body), body))
            data = s.recv(65536)
        m = re.match(rb"HTTP/1\.1 (\d{3})", data)
        return int(m.group(1)) if m else None
    except OSError:
        return None


class Probe(threading.Thread):
    def __init__(self, server, paths=PROBE_PATHS, db_lane=True):
        super().__init__(daemon=True)
        self.server = server
        self.paths = paths  # asked for in turn
        self.stopping = threading.Event()
        self.latencies = []  # seconds, answered probes
        self.by_path = {p: [] for p in paths}
        self.sent = 0
        self.peak_rss = 0
        self.peak_threads = 0
        # Every tenth probe also asks through the database lane: a failed
        # sign-in (303) and a branch lookup.
        self.db_sent = 0
        self.db_answered = 0
        self.db_lane = db_lane
        self.peak_fds = 0
        self.peak_tmp = (0, 0)  # temporary files, MiB in them
        self.held_at = 0.0

    def run(self):
        while not self.stopping.is_set():
            t0 = time.monotonic()
            path = self.paths[self.sent % len(self.paths)]
            self.sent += 1
            if get(path) == 200:
                self.latencies.append(time.monotonic() - t0)
                self.by_path[path].append(time.monotonic() - t0)
            if self.db_lane and self.sent % 10 == 0:
                self.db_sent += 2
                self.db_answered += (post_login() == 303) + (get("/api/branches?pr_code=40") == 200)
            try:
                rss, threads = self.server.status()
                self.peak_rss = max(self.peak_rss, rss)
                self.peak_threads = max(self.peak_threads, threads)
                if time.monotonic() - self.held_at >= 1.0:  # thousands of descriptors to look at
                    self.held_at = time.monotonic()
                    fds, tmp, mib = self.server.held()
                    self.peak_fds = max(self.peak_fds, fds)
                    self.peak_tmp = max(self.peak_tmp, (tmp, mib), key=lambda t: t[1] * 100000 + t[0])
            except OSError:
                pass
            time.sleep(max(0.0, PROBE_EVERY - (time.monotonic() - t0)))


# ---------------------------------------------------------------- attackers


def heads(kind, i=0):
    """(first bytes, bytes sent every second after them) of attacker i."""
    if kind == "slow-body":
        return (b"POST /login HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: 1000000\r\n\r\nUSER=", b"a")
    if kind == "slow-chunked":
        return b"POST /login HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", b"1\r\na\r\n"
    if kind == "slow-head":
        return b"GET / HTTP/1.1\r\nHost: a\r\n", b"X-Slow: 1\r\n"
    if kind in ("unread-page", "read-only-tmp", "spill"):
        return b"GET /big.html HTTP/1.1\r\nHost: a\r\n\r\n", b""
    if kind == "unread-file":
        return b"GET /assets/bench-1m.bin HTTP/1.1\r\nHost: a\r\n\r\n", b""
    if kind == "many-ranges":
        return (b"GET /assets/bench-1m.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=" + b"0-0," * (RANGES - 1) +
                b"0-0\r\n\r\n", b"")
    if kind == "unread-listing":
        return b"GET /assets/many/ HTTP/1.1\r\nHost: a\r\n\r\n", b""
    if kind in ("big-head", "zero-window"):
        return b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"h" * (1 << 20), b""
    if kind == "db-stall":
        return b"GET /api/branches?pr_code=40 HTTP/1.1\r\nHost: a\r\n\r\n", b""
    if kind == "big-signin":
        return (b"POST /login HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: %d\r\n\r\n" % len(BIG_SIGNIN_BODY) + BIG_SIGNIN_BODY, b"")
    if kind == "expect-hold":
        return (b"POST /login HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: 20\r\nExpect: 100-continue\r\n\r\n", b"")
    if kind == "reserve-takeover":  # the first 150 send big-head's, the others 3,000 bytes
        if i < 150:
            return heads("big-head")[0], b""
        return b"GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + b"s" * 2960, b""
    if kind == "head-rescan":
        return (b"POST /login HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: 100000\r\n" + b"X:a\r\n" * ((1 << 20) // 5) + b"\r\nUSER=", b"a")
    if kind == "many-range":
        return (HUGE_RANGES if i % 16 == 15 else MANY_RANGES), b""
    if kind == "listing-flood":
        return b"GET /assets/list5k/ HTTP/1.1\r\nHost: a\r\n\r\n" * FLOOD_PIPELINE, b""
    raise ValueError(kind)


READERS_THAT_DO_NOT_READ = ("unread-page", "unread-file", "unread-listing", "many-ranges", "read-only-tmp", "spill", "many-range")


class Attackers:
    """N non-blocking connections of one kind, driven from one thread."""

    def __init__(self, kind, n):
        self.kind = kind
        self.tick = heads(kind)[1]
        self.sel = selectors.DefaultSelector()
        self.socks = {}  # socket -> bytes of its first bytes still to send
        self.opened = 0
        self.failed = 0
        self.received = 0  # bytes of answers read (the kinds that read)
        for i in range(n):
            s = socket.socket()
            if kind in READERS_THAT_DO_NOT_READ:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                s.settimeout(5)
                s.connect(("127.0.0.1", PORT))
                s.setblocking(False)
            except OSError:
                s.close()
                self.failed += 1
                continue
            self.socks[s] = memoryview(heads(kind, i)[0])
            self.opened += 1
            if kind in READING_KINDS:
                self.sel.register(s, selectors.EVENT_READ)
        self.push()

    def push(self):
        """Sends what the sockets take of their first bytes."""
        for s, rest in list(self.socks.items()):
            if not rest:
                continue
            try:
                n = s.send(rest)
                self.socks[s] = rest[n:]
            except BlockingIOError:
                pass
            except OSError:
                self.drop(s)

    def drop(self, s):
        if self.socks.pop(s, None) is not None and self.kind in READING_KINDS:
            self.sel.unregister(s)
        s.close()

    def read_for(self, seconds):
        """Reads and drops what comes, and sends what waits, for a while."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.sel.select(min(left, 0.05)):
                try:
                    got = len(key.fileobj.recv(1 << 20))
                    self.received += got
                    if not got:
                        self.drop(key.fileobj)
                except BlockingIOError:
                    pass
                except OSError:
                    self.drop(key.fileobj)
            self.push()

    def every_second(self):
        self.push()
        for s, rest in list(self.socks.items()):
            if self.tick and not rest:
                try:
                    s.send(self.tick)
                except BlockingIOError:
                    pass
                except OSError:
                    self.drop(s)

    def close(self):
        for s in list(self.socks):
            s.close()
        self.socks.clear()
        self.sel.close()


# ---------------------------------------------------------------- one round


def pct(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def round_of(kind, n, hold, server_cmd, site, db, work):
    n = FIXED_CONNS.get(kind, n)
    extra_env = {}
    if kind == "read-only-tmp":
        # A folder below a plain file: nobody can make a file there, root
        # included (as under a read-only /tmp).
        blocker = os.path.join(work, "not-a-folder")
        open(blocker, "w").close()
        extra_env["TMPDIR"] = os.path.join(blocker, "tmp")
    server = Server(server_cmd, site, db, work, extra_env)  # its start pings the database: stall it afterwards
    time.sleep(0.5)
    idle_rss, _ = server.status()
    idle_fds = server.held()[0]
    if kind == "db-stall":
        db.control("delay %d" % ((hold + 5) * 1000))
    # The stalled database is the attack itself there: its lane is not asked to answer.
    probe = Probe(server, FLOOD_PROBE_PATHS if kind == "listing-flood" else PROBE_PATHS, kind != "db-stall")
    came_back = None
    first_after = None
    try:
        if kind == "vanish":
            opened, came_back = vanish(server, probe, n, hold, idle_fds)
        else:
            attackers = Attackers(kind, n)
            probe.start()
            end = time.monotonic() + hold
            tick = TICKS.get(kind, 1.0)
            while time.monotonic() < end:
                attackers.every_second()
                wait = min(tick, max(0.0, end - time.monotonic()))
                if kind in READING_KINDS:
                    attackers.read_for(wait)  # answers that do come are read and dropped
                else:
                    time.sleep(wait)
            probe.stopping.set()
            probe.join()
            opened = attackers.opened
            if kind in READING_KINDS:
                log("   attackers read %.1f MB of answers" % (attackers.received / 1e6))
            attackers.close()
            if kind in READERS_THAT_DO_NOT_READ:
                first_after = first_answer_after()
            if kind == "zero-window":
                # Their closes wait behind the bytes their own system still
                # holds for the server's full window: only the server's side
                # can end the wait.
                came_back = wait_until_given_back(server, idle_fds, "closed")
        if kind == "db-stall":
            db.control("reset")
        # Once they have gone, the server serves as before.
        time.sleep(1)
        recovered = all(get("/assets/bench-1k.bin", 10) == 200 for _ in range(10))
        if kind == "db-stall":
            deadline = time.monotonic() + hold + 20
            ok = False
            while not ok and time.monotonic() < deadline:
                ok = get("/api/branches?pr_code=40", 10) == 200
                if not ok:
                    time.sleep(0.5)
            recovered = recovered and ok
        rss, threads = server.status()
        # Back near idle once the work the attackers left is done: the lowest
        # RSS over the next 10 s (sooner when it gets there).
        rss_after = rss
        for _ in range(20):
            time.sleep(0.5)
            rss_after = min(rss_after, server.status()[0])
            if rss_after < idle_rss + (64 << 20):
                break
        fds_after, tmp_after, _ = server.held()
    finally:
        server.stop()
    lat = [x * 1000 for x in probe.latencies]
    for path, values in probe.by_path.items():
        if len(probe.by_path) > 1:
            ms = [x * 1000 for x in values]
            log("   probe %s: %d answered, p50 %.1f ms, p99 %.1f ms" % (path, len(ms), pct(ms, 50), pct(ms, 99)))
    return {
        "kind": kind, "n": n, "opened": opened, "sent": probe.sent, "answered": len(lat),
        "p50": pct(lat, 50), "p99": pct(lat, 99), "max": max(lat) if lat else float("nan"),
        "rss": max(probe.peak_rss, rss), "threads": max(probe.peak_threads, threads), "recovered": recovered,
        "idle_rss": idle_rss, "rss_after": rss_after, "fds": probe.peak_fds, "fds_after": fds_after,
        "tmp": probe.peak_tmp, "tmp_after": tmp_after, "came_back": came_back, "first_after": first_after,
        # The stalled database is the attack itself there: its lane is not asked to answer.
        "db_sent": 0 if kind == "db-stall" else probe.db_sent, "db_answered": probe.db_answered,
    }


def first_answer_after(most=RECOVERY_WAIT):
    """Seconds from now until a new client's request for the static file is
    answered (asked again and again), or None if not within `most`."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < most:
        if get("/assets/bench-1k.bin", max(0.1, most - (time.monotonic() - t0))) == 200:
            return time.monotonic() - t0
        time.sleep(0.05)
    return None


def ip(*args, ns=None):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + ["ip"] + list(args)
    subprocess.run(cmd, check=True, capture_output=True)


def vanish(server, probe, n, hold, idle_fds):
    """Clients in a network namespace of their own hold pages unread and
    heads unfinished, then their link goes down: from the server's side they
    vanish without a word. Gives (connections opened, seconds until the
    server held no more descriptors than idle, or None)."""
    if os.environ.get("ATTACK_IN_NETNS") is None:
        raise SystemExit("attack: the vanish kind needs root (a network namespace for its clients)")
    ns = "tavin-attack-%d" % os.getpid()
    ip("netns", "add", ns)
    helper = None
    try:
        ip("link", "add", "tvsrv", "type", "veth", "peer", "name", "tvcli")
        ip("link", "set", "tvcli", "netns", ns)
        ip("addr", "add", VANISH_NET[0] + "/24", "dev", "tvsrv")
        ip("link", "set", "tvsrv", "up")
        ip("addr", "add", VANISH_NET[1] + "/24", "dev", "tvcli", ns=ns)
        ip("link", "set", "tvcli", "up", ns=ns)
        ip("link", "set", "lo", "up", ns=ns)
        helper = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, os.path.abspath(__file__),
                                   "--vanish-clients", str(n)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        line = helper.stdout.readline().split()
        opened = int(line[1]) if len(line) == 2 and line[0] == "opened" else 0
        probe.start()
        time.sleep(hold)
        fds, tmp, mib = server.held()
        rss, _ = server.status()
        log("   before they vanish: %d descriptors, %d MiB RSS, %d temporary files (%d MiB)" % (
            fds, rss >> 20, tmp, mib))
        ip("link", "set", "tvcli", "down", ns=ns)
        came_back = wait_until_given_back(server, idle_fds, "vanished")
        probe.stopping.set()
        probe.join()
        return opened, came_back
    finally:
        probe.stopping.set()
        if helper:
            helper.kill()
            helper.wait()
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        subprocess.run(["ip", "link", "del", "tvsrv"], capture_output=True)


def wait_until_given_back(server, idle_fds, gone):
    """Seconds until the server holds no more descriptors than when idle
    (None if not within VANISH_WAIT), logging what it holds then."""
    t0 = time.monotonic()
    came_back = None
    while time.monotonic() - t0 < VANISH_WAIT:
        if server.held()[0] <= idle_fds + 5:
            came_back = time.monotonic() - t0
            break
        time.sleep(0.5)
    fds, tmp, mib = server.held()
    rss, _ = server.status()
    log("   %s after they %s: %d descriptors, %d MiB RSS, %d temporary files (%d MiB)" % (
        "%.1f s" % came_back if came_back is not None else "%d s" % VANISH_WAIT, gone, fds, rss >> 20, tmp, mib))
    return came_back


def vanish_clients(n):
    """The clients of the vanish kind, run inside their namespace: every
    other one asks for the 1 MB page and reads nothing, the rest send a 1 MB
    head that never ends, as far as the server takes it. Runs until killed."""
    sel_socks = []
    for i in range(n):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.settimeout(5)
            s.connect((VANISH_NET[0], PORT))
            s.setblocking(False)
        except OSError:
            s.close()
            continue
        first = heads("unread-page" if i % 2 == 0 else "big-head")[0]
        sel_socks.append([s, memoryview(first)])
    print("opened %d" % len(sel_socks), flush=True)
    while True:
        for entry in sel_socks:
            s, rest = entry
            if rest:
                try:
                    entry[1] = rest[s.send(rest):]
                except (BlockingIOError, OSError):
                    pass
        time.sleep(0.5)


def goal_met(r, p99_bound=100):
    """Every probe answered (the database lane's too), p99 under 100 ms (or
    the bound given), RSS under twice the memory limit during the hold, and
    near idle after (within 64 MiB of the fresh server's)."""
    return (r["answered"] == r["sent"] and r["p99"] < p99_bound and r["rss"] < 2 * MEMORY_LIMIT and r["recovered"]
            and r["db_answered"] == r["db_sent"] and r["rss_after"] < r["idle_rss"] + (64 << 20)
            and (r["kind"] not in ("vanish", "zero-window") or r["came_back"] is not None))


def table(rows, p99_bound=100):
    out = ["| attacker kind | connections | probes answered | probe p50 / p99 / max ms | database-lane probes "
           "| RSS idle / peak / after | peak threads | descriptors peak / after "
           "| temporary files peak (MiB) / after | serving after | goal met |",
           "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | --- |"]
    for r in rows:
        after = "yes" if r["recovered"] else "**no**"
        if r["kind"] in READERS_THAT_DO_NOT_READ:
            after += ("; first answer %.1f s after they left" % r["first_after"] if r["first_after"] is not None
                      else "; **no answer within %d s after they left**" % RECOVERY_WAIT)
        if r["kind"] in ("vanish", "zero-window"):
            gone = "vanished" if r["kind"] == "vanish" else "closed"
            after += ("; all given back %.0f s after they %s" % (r["came_back"], gone) if r["came_back"] is not None
                      else "; **not all given back in %d s**" % VANISH_WAIT)
        out.append("| %s | %d (%d open) | %d of %d | %.1f / %.1f / %.1f | %s | %d / %d / %d MiB | %d | %d / %d "
                   "| %d (%d) / %d | %s | %s |" % (
                       KINDS[r["kind"]], r["n"], r["opened"], r["answered"], r["sent"], r["p50"], r["p99"],
                       r["max"], "n/a" if r["kind"] == "db-stall" else "%d of %d" % (r["db_answered"], r["db_sent"]),
                       r["idle_rss"] >> 20, r["rss"] >> 20, r["rss_after"] >> 20, r["threads"],
                       r["fds"], r["fds_after"], r["tmp"][0], r["tmp"][1], r["tmp_after"], after,
                       "yes" if goal_met(r, p99_bound) else "**no**"))
    return "\n".join(out)


# ---------------------------------------------------------------- guessing

GUESS_USER = "somchai"  # in tools/devdb/sample.sql
GUESS_ADDRESSES = 100


def sign_in_request(user, password, close=False):
    body = ("USER=%s&PASS=%s" % (user, password)).encode()
    return (b"POST /login HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n%s"
            b"Content-Length: %d\r\n\r\n%s" % (b"Connection: close\r\n" if close else b"", len(body), body))


def read_answer(s, buf):
    """(status, rest of buf) of one answer with a Content-Length, read from s."""
    while b"\r\n\r\n" not in buf:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        buf += chunk
    head, _, buf = buf.partition(b"\r\n\r\n")
    m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
    length = int(m.group(1)) if m else 0
    while len(buf) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        buf += chunk
    return int(head[9:12]), buf[length:]


def guess_from(source, seconds, results):
    """Wrong guesses one after another on one kept-alive connection from
    `source` until `seconds` have passed; appends (status, latency) per answer."""
    end = time.monotonic() + seconds
    try:
        s = socket.socket()
        s.bind((source, 0))
        s.connect(("127.0.0.1", PORT))
    except OSError:
        return
    buf = b""
    n = 0
    with s:
        while time.monotonic() < end:
            s.settimeout(max(0.01, end - time.monotonic()))
            t0 = time.monotonic()
            try:
                s.sendall(sign_in_request(GUESS_USER, "guess-%s-%d" % (source, n)))
                status, buf = read_answer(s, buf)
            except OSError:
                return  # the time is up while a guess waits
            results.append((status, time.monotonic() - t0))
            n += 1


def guess_round(sources, seconds):
    results = []
    threads = [threading.Thread(target=guess_from, args=(src, seconds, results)) for src in sources]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    checked = [lat for st, lat in results if st == 303]
    return len(results), len(checked), sorted(set(st for st, _ in results)), [x * 1000 for x in checked]


def pipelined_guesses(source, n, seconds):
    """n wrong guesses (for another user) sent at once on one connection:
    (answers within `seconds`, seconds, statuses)."""
    data = b"".join(sign_in_request("malee", "pipe-%d" % i) for i in range(n))
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", PORT))
    t0 = time.monotonic()
    s.settimeout(seconds)
    sender = threading.Thread(target=s.sendall, args=(data,), daemon=True)
    sender.start()
    buf = b""
    statuses = {}
    got = 0
    try:
        while got < n and time.monotonic() - t0 < seconds:
            s.settimeout(max(0.01, seconds - (time.monotonic() - t0)))
            status, buf = read_answer(s, buf)
            statuses[status] = statuses.get(status, 0) + 1
            got += 1
    except OSError:
        pass
    took = time.monotonic() - t0
    s.close()
    return got, took, statuses


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


BIG = 10 << 20


def big_sign_in(kind):
    if kind == "USER":
        body = b"USER=" + b"a" * (BIG - 12) + b"&PASS=x"
        ctype = b"application/x-www-form-urlencoded"
    elif kind == "PASS":
        body = b"USER=somchai&PASS=" + b"a" * (BIG - 18)
        ctype = b"application/x-www-form-urlencoded"
    else:
        head = b"--XyZ\r\nContent-Disposition: form-data; name=\"USER\"\r\n\r\n"
        tail = b"\r\n--XyZ\r\nContent-Disposition: form-data; name=\"PASS\"\r\n\r\nx\r\n--XyZ--\r\n"
        body = head + b"a" * (BIG - len(head) - len(tail)) + tail
        ctype = b"multipart/form-data; boundary=XyZ"
    return (b"POST /login HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (ctype, len(body)) + body)


def cpu_per_big_sign_in(server, kind, source):
    """Server processor seconds for one 10 MiB sign-in, answer read."""
    raw = big_sign_in(kind)
    before = cpu_seconds(server.proc.pid)
    with socket.socket() as s:
        s.bind((source, 0))
        s.connect(("127.0.0.1", PORT))
        s.settimeout(60)
        s.sendall(raw)
        status, _ = read_answer(s, b"")
    time.sleep(0.2)
    return cpu_seconds(server.proc.pid) - before, status


def left_big_sign_ins(server, n=64, watch=10):
    """n 10 MiB USER sign-ins whose clients close once they are sent: server
    processor seconds over the next `watch` seconds."""
    raw = big_sign_in("USER")
    before = cpu_seconds(server.proc.pid)
    socks = []
    for i in range(n):
        s = socket.socket()
        s.bind(("127.0.2.%d" % (i + 1), 0))
        s.connect(("127.0.0.1", PORT))
        socks.append(s)
    senders = [threading.Thread(target=s.sendall, args=(raw,), daemon=True) for s in socks]
    for t in senders:
        t.start()
    for t in senders:
        t.join(30)
    for s in socks:
        s.close()
    time.sleep(watch)
    return cpu_seconds(server.proc.pid) - before


def guessing(hold, server_cmd, site, db, work):
    server = Server(server_cmd, site, db, work)
    lines = []
    try:
        for label, sources in (("1 client", ["127.0.0.1"]),
                               ("%d addresses" % GUESS_ADDRESSES,
                                ["127.0.1.%d" % (i + 1) for i in range(GUESS_ADDRESSES)])):
            answered, checked, statuses, lat = guess_round(sources, hold)
            lines.append("| guesses for one user, %s, %d s | %.1f answers/s (statuses %s), %.1f checked/s, "
                         "checked p50 %.1f ms, p99 %.1f ms |" % (
                             label, hold, answered / hold, ",".join(map(str, statuses)), checked / hold,
                             pct(lat, 50), pct(lat, 99)))
            log("   " + lines[-1])
        got, took, statuses = pipelined_guesses("127.0.3.1", 2000, 2 * hold)
        lines.append("| 2,000 pipelined guesses on one connection | %d answered in %.2f s %s |" % (
            got, took, statuses))
        log("   " + lines[-1])
        for i, kind in enumerate(("USER", "PASS", "multipart")):
            cpu, status = cpu_per_big_sign_in(server, kind, "127.0.4.%d" % (i + 1))
            lines.append("| one sign-in with a 10 MiB %s | %.3f s of server processor time (answer %d) |" % (
                kind, cpu, status))
            log("   " + lines[-1])
        cpu = left_big_sign_ins(server)
        lines.append("| 64 sign-ins with a 10 MiB USER whose clients left | %.2f s of server processor time "
                     "from the first sent to 10 s after the last |" % cpu)
        log("   " + lines[-1])
    finally:
        server.stop()
    return "| guessing | figure |\n| --- | --- |\n" + "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--conns", default="1100,4000")
    ap.add_argument("--hold", type=int, default=12)
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--append", default="")
    ap.add_argument("--server", default=os.environ.get("TAVIN_SERVER", ""),
                    help="the command that starts the server (default: BUILD/tavin-web)")
    ap.add_argument("--devdb", default=os.environ.get("TAVIN_DEVDB", ""), help="devdb (default: BUILD/devdb)")
    ap.add_argument("--odbc-driver", default=os.environ.get("TAVIN_ODBC_DRIVER", ""))
    ap.add_argument("--p99", type=float, default=100, help="the goal's bound of the probe p99, ms")
    ap.add_argument("--check", action="store_true", help="exit status 1 unless every round met the goal")
    ap.add_argument("--vanish-clients", type=int, default=0, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.vanish_clients:
        resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
        return vanish_clients(args.vanish_clients)
    args.build = os.path.abspath(args.build)
    server_cmd = [os.path.abspath(args.server) if args.server else os.path.join(args.build, "tavin-web")]
    devdb = os.path.abspath(args.devdb) if args.devdb else os.path.join(args.build, "devdb")

    if os.environ.get("ATTACK_IN_NETNS") is None and os.geteuid() == 0 and shutil.which("unshare"):
        env = dict(os.environ, ATTACK_IN_NETNS="1")
        cmd = "ip link set lo up && exec %s %s" % (sys.executable, " ".join(map(repr, sys.argv)))
        os.execvpe("unshare", ["unshare", "-n", "--", "sh", "-c", cmd], env)
    if os.environ.get("ATTACK_IN_NETNS") is None:
        log("attack: not root, running in the host's network on port %d" % PORT)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    limit = hard
    work = tempfile.mkdtemp(prefix="tavin-attack-")
    db = None
    rows = []
    extra_tables = []
    kinds = args.kinds.split(",")
    try:
        site = make_site(work)
        db = DevDb(devdb, work, args.odbc_driver)
        if "guessing" in kinds:
            log("== guessing, %d s" % args.hold)
            extra_tables.append(guessing(args.hold, server_cmd, site, db, work))
            kinds.remove("guessing")
        for n in [int(x) for x in args.conns.split(",")]:
            if 2 * n + 200 > limit:
                log("attack: %d connections need more descriptors than %d; skipped" % (n, limit))
                continue
            for kind in kinds:
                if kind in FIXED_CONNS and any(r["kind"] == kind for r in rows):
                    continue  # its count does not depend on N
                log("== %s, %d connections, %d s" % (kind, FIXED_CONNS.get(kind, n), args.hold))
                r = round_of(kind, n, args.hold, server_cmd, site, db, work)
                log("   probes %d of %d, p50 %.1f ms, p99 %.1f ms, max %.1f ms, RSS peak %d MiB, after %d MiB, "
                    "%d threads, %d descriptors (%d after), %d temporary files (%d MiB), serving after: %s%s" % (
                        r["answered"], r["sent"], r["p50"], r["p99"], r["max"], r["rss"] >> 20,
                        r["rss_after"] >> 20, r["threads"], r["fds"], r["fds_after"], r["tmp"][0], r["tmp"][1],
                        r["recovered"], "" if r["first_after"] is None else
                        ", first answer %.2f s after they left" % r["first_after"]))
                rows.append(r)
    finally:
        if db:
            db.stop()
        shutil.rmtree(work, ignore_errors=True)
    text = "\n\n".join(([table(rows, args.p99)] if rows else []) + extra_tables)
    print(text)
    if args.append:
        with open(args.append, "a") as f:
            f.write("\n## Slow clients (bench/attack.py)\n\n")
            f.write("Each kind against a fresh server for %d s, a probe asking for a 1 KiB static file on a new\n"
                    "connection every 50 ms (time-out %d s; during the listing flood it asks for /, a back-office\n"
                    "style sheet and the file in turn), and with every tenth probe a failed sign-in and a branch\n"
                    "lookup through the database lane; RSS, threads, descriptors and temporary files from /proc,\n"
                    "peaks over the hold, RSS idle before and within 10 s after the attackers have gone. Goal:\n"
                    "every probe answered, p99 under %g ms, every database-lane probe answered, peak RSS under\n"
                    "twice the memory limit (%d MiB, as the README says to plan for) and within 64 MiB of idle\n"
                    "after, serving normally after.\n\n"
                    % (args.hold, PROBE_TIMEOUT, args.p99, 2 * MEMORY_LIMIT >> 20))
            f.write(text + "\n")
    if args.check and not (rows and all(goal_met(r, args.p99) for r in rows)):
        sys.exit(1)


if __name__ == "__main__":
    main()
