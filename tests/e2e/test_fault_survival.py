"""Faults survived, black-box: the database dying and coming back under load,
a slow database, slow and vanishing clients, and running out of descriptors.
Each time the process stays up, requests that need no database keep being
answered, and nothing lasting is left behind."""
import os
import resource
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from harness import WINE, DevDb, PORT, SERVER, Server, get, wait_port
from test_hard_support import SITE_SQL, make_site, parse_answers, proc_status, wait_until

KEY = "fault-survival-key"
BIG = 64 << 20


def login():
    return get("/login", method="POST", body="USER=somchai&PASS=pass1",
               headers={"Content-Type": "application/x-www-form-urlencoded"})


# What each kind of request must get with the database up and down.
CALLS = {
    "static": lambda: get("/assets/app.js"),
    "public": lambda: get("/public.html"),
    "branches": lambda: get("/api/branches?pr_code=40"),
    "login": login,
    "provinces": lambda: get("/branches.html"),
}


def up_ok(kind, a):
    if kind == "static":
        return a.status == 200 and a.body == b"console.log(1);\n"
    if kind == "public":
        return a.status == 200 and b"PUBLIC-PAGE" in a.body
    if kind == "branches":
        return a.status == 200 and a.header("Content-Type") == "application/json" and a.body.startswith(b"[{")
    if kind == "login":
        return a.status == 303 and a.header("Location") == "/quorval/main.html"
    return a.status == 200 and b"with:40=" in a.body


def down_ok(kind, a):
    if kind in ("static", "public"):
        return up_ok(kind, a)
    if kind == "branches":
        # the error's own text, as plain text
        return (a.status == 500 and a.header("Content-Type") == "text/plain; charset=utf-8" and
                len(a.body) > 1 and a.body != b"Database error\n")
    if kind == "login":
        return a.status == 500 and a.body == b"Database error\n"
    return a.status == 200 and b"BRANCHES without" in a.body


def read_one_answer(sock):
    """The first whole answer on a connection."""
    data = b""
    while True:
        answers, _ = parse_answers(data)
        if answers and len(answers[0].body) == int(answers[0].headers.get("content-length", "-1")):
            return answers[0]
        b = sock.recv(65536)
        if not b:
            raise AssertionError("closed before a whole answer: %r" % data[:300])
        data += b


class LimitedServer(Server):
    """The server with a small descriptor limit (soft; the hard one too
    unless given)."""

    def __init__(self, env, site, nofile, hard=None):
        super().__init__(env, site=site)
        self.nofile = nofile
        self.hard = hard or nofile

    def start(self, wait=True):
        self._stdout = tempfile.TemporaryFile("w+")
        self._stderr = tempfile.TemporaryFile("w+")
        limit, hard = self.nofile, self.hard
        self.proc = subprocess.Popen([SERVER], cwd=self.site, env=self.env, stdout=self._stdout,
                                     stderr=self._stderr,
                                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard)))
        if wait and not wait_port(PORT, 15, self.proc):
            raise RuntimeError("server did not start: " + self.stderr())
        return self


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.root, self.site = make_site()
        self.db = DevDb(SITE_SQL).start()
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()
        self.db.cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def start_server(self, cls=Server, **kw):
        env = {"CONN_STR": self.db.conn_str(), "SESSION_HASH_KEY": KEY}
        self.server = cls(env, site=self.site, **kw) if kw else cls(env, site=self.site)
        self.server.start()
        return self.server

    def assert_alive(self):
        self.assertIsNone(self.server.proc.poll(), self.server.stderr()[-2000:])

    def test_database_killed_and_restarted_under_load(self):
        self.start_server()
        for kind, call in CALLS.items():
            self.assertTrue(up_ok(kind, call()), kind)
        phase = ["up"]
        results = []
        stop = threading.Event()

        def worker(offset):
            kinds = list(CALLS)
            kinds = kinds[offset:] + kinds[:offset]
            while not stop.is_set():
                for kind in kinds:
                    before = phase[0]
                    try:
                        a = CALLS[kind]()
                    except Exception as e:  # no answer at all
                        a = e
                    results.append((kind, before, phase[0], a))

        workers = [threading.Thread(target=worker, args=(i,)) for i in range(5)]
        for t in workers:
            t.start()
        try:
            time.sleep(1.0)
            phase[0] = "stopping"
            port = self.db.port
            self.db.proc.kill()  # no goodbye to the open connections
            self.db.proc.wait()
            self.db.stop()
            phase[0] = "down"
            time.sleep(2.0)
            phase[0] = "restarting"
            self.db.start(port)
            phase[0] = "up again"
            # The very first requests after the restart succeed.
            for kind, call in CALLS.items():
                self.assertTrue(up_ok(kind, call()), kind)
            time.sleep(1.0)
        finally:
            stop.set()
            for t in workers:
                t.join(30)
        self.assert_alive()

        unanswered = [r for r in results if isinstance(r[3], Exception)]
        self.assertEqual(unanswered, [])
        seen = {}
        for kind, before, after, a in results:
            if kind in ("static", "public"):
                self.assertTrue(up_ok(kind, a), "%s in %s: %r" % (kind, before, a.raw[:200]))
                continue
            if before != after or before in ("stopping", "restarting"):
                self.assertTrue(up_ok(kind, a) or down_ok(kind, a), "%s: %r" % (kind, a.raw[:200]))
                continue
            check = down_ok if before == "down" else up_ok
            self.assertTrue(check(kind, a), "%s while %s: %r" % (kind, before, a.raw[:300]))
            seen[(kind, before)] = seen.get((kind, before), 0) + 1
        for kind in ("branches", "login", "provinces"):
            for p in ("up", "down", "up again"):
                self.assertGreater(seen.get((kind, p), 0), 0, "no %s request while %s" % (kind, p))
        log = self.server.log_lines()
        for prefix in ("Error fetching branches for prCode 40: ", "Database error during login: ",
                       "\u274c Error querying provinces: "):
            self.assertTrue(any(l.startswith(prefix) for l in log), prefix)

    def test_slow_database_does_not_hold_up_other_requests(self):
        self.start_server()
        self.assertEqual(get("/api/branches?pr_code=40").status, 200)
        self.db.control("delay 2000")
        slow = []
        done = []

        def lookup():
            a = get("/api/branches?pr_code=13")
            done.append(a)

        for _ in range(3):
            t = threading.Thread(target=lookup)
            t.start()
            slow.append(t)
        time.sleep(0.3)  # the lookups are now waiting on the database
        self.assertEqual(done, [])
        for path, marker in (("/assets/app.js", b"console.log"), ("/public.html", b"PUBLIC-PAGE"),
                             ("/", b"SIGN-IN-FORM"), ("/quorval/index.html", b"SIGN-IN-FORM"),
                             ("/images/a.png", b"PNG"), ("/assets/", b"app.js"), ("/api/branches", b"required")):
            a = get(path)
            self.assertIn(a.status, (200, 400), path)
            self.assertIn(marker, a.body, path)
            # answered while every slow lookup is still waiting
            self.assertEqual(done, [], path)
        for t in slow:
            t.join(30)
        self.assertEqual([a.status for a in done], [200, 200, 200])
        self.db.control("reset")
        self.assert_alive()

    def test_stalled_database_takes_a_bounded_number_of_threads(self):
        # Far more lookups than the database may hold threads for, while the
        # database answers nothing: the others are served as usual, the
        # waiting lookups beyond the database's share hold no thread, and
        # every lookup is answered once the database answers again.
        self.start_server()
        self.assertEqual(get("/api/branches?pr_code=40").status, 200)
        before = proc_status(self.server.proc.pid)["Threads"]
        self.db.control("delay 1500")
        lookups = []
        try:
            for _ in range(300):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
                s.sendall(b"GET /api/branches?pr_code=13 HTTP/1.1\r\nHost: x\r\n\r\n")
                lookups.append(s)
            time.sleep(0.5)  # they now wait for the database or for their turn
            most = proc_status(self.server.proc.pid)["Threads"]
            for path, marker in (("/assets/app.js", b"console.log"), ("/public.html", b"PUBLIC-PAGE")):
                a = get(path)
                self.assertEqual(a.status, 200, path)
                self.assertIn(marker, a.body, path)
                most = max(most, proc_status(self.server.proc.pid)["Threads"])
            # the database's share of threads, a few for the rest
            self.assertLessEqual(most, before + 128 + 8)
            self.db.control("delay 0")
            for s in lookups:
                a = read_one_answer(s)
                self.assertEqual((a.status, a.body[:2]), (200, b"[{"))
        finally:
            for s in lookups:
                s.close()
            self.db.control("reset")
        # The threads started for the stall go again.
        self.assertTrue(wait_until(lambda: proc_status(self.server.proc.pid)["Threads"] <= before + 4, 20),
                        proc_status(self.server.proc.pid))
        self.assert_alive()

    def test_slow_clients_do_not_block_others(self):
        self.start_server()
        get("/public.html")
        before = proc_status(self.server.proc.pid)
        head = b"GET /public.html HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 40
        socks = []
        try:
            for _ in range(300):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
                s.sendall(head[:5])
                socks.append(s)
            for i in range(5, 30):
                for s in socks:
                    s.sendall(head[i:i + 1])
                a = get("/assets/app.js")
                self.assertEqual(a.status, 200)
                time.sleep(0.05)
            self.assertEqual(get("/public.html").status, 200)
            during = proc_status(self.server.proc.pid)
            # Idle heads hold no thread each.
            self.assertLess(during["Threads"], before["Threads"] + 50, (before, during))
            # The slow clients themselves are answered once their heads end.
            for s in socks[:10]:
                s.sendall(head[30:] + b"\r\nConnection: close\r\n\r\n")
            for s in socks[:10]:
                data = b""
                while True:
                    b = s.recv(65536)
                    if not b:
                        break
                    data += b
                answers, _ = parse_answers(data)
                self.assertEqual([a.status for a in answers], [200])
        finally:
            for s in socks:
                s.close()
        self.assertEqual(get("/assets/app.js").status, 200)
        # Bodies that trickle in hold a handler each while it reads them;
        # the others are still served beside them.
        socks = []
        try:
            for _ in range(100):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
                s.sendall(b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: 1000\r\n\r\nUSER=")
                socks.append(s)
            for _ in range(10):
                for s in socks:
                    s.sendall(b"a")
                self.assertEqual(get("/public.html").status, 200)
                self.assertEqual(get("/api/branches?pr_code=13").status, 200)
        finally:
            for s in socks:
                s.close()
        self.assertEqual(get("/assets/app.js").status, 200)
        self.assert_alive()

    def test_bodies_that_never_come_hold_no_lane(self):
        # More sign-ins than the database lane has places wait for "100
        # Continue" and then never send their body; others that need the
        # database are answered all the same, and the waiting ones are told
        # to send while they wait, without a thread.
        self.start_server()
        socks = []
        try:
            for _ in range(160):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
                s.sendall(b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: 23\r\nExpect: 100-continue\r\n\r\n")
                socks.append(s)
            for s in socks[:5]:
                self.assertEqual(s.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
            self.assertEqual(get("/api/branches?pr_code=13").status, 200)
            self.assertTrue(up_ok("login", login()))
            self.assertTrue(up_ok("provinces", get("/branches.html")))
            # One of them sends its body after all and is signed in.
            socks[0].sendall(b"USER=somchai&PASS=pass1")
            self.assertEqual(read_one_answer(socks[0]).status, 303)
        finally:
            for s in socks:
                s.close()
        self.assert_alive()

    def test_vanishing_and_slow_downloads_leave_nothing_behind(self):
        with open(os.path.join(self.site, "assets", "big.bin"), "wb") as f:
            f.truncate(BIG)
        self.start_server()
        # Warm up: one whole download, so the figures below start settled.
        a = get("/assets/big.bin")
        self.assertEqual((a.status, len(a.body)), (200, BIG))
        for _ in range(3):
            get("/assets/app.js")
        before = proc_status(self.server.proc.pid)

        request = b"GET /assets/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
        ranged = b"GET /assets/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-,5-9\r\n\r\n"
        for i in range(12):
            s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
            s.sendall(ranged if i % 3 == 2 else request)
            got = 0
            while got < 256 * 1024:
                b = s.recv(65536)
                if not b:
                    break
                got += len(b)
            if i % 2:
                # reset rather than close: the server's next write fails hard
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        time.sleep(0.3)
        self.assert_alive()
        self.assertEqual(get("/assets/app.js").status, 200)

        # A reader that takes a few bytes at a time for a while, then leaves.
        slow = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.sendall(request)
        first = slow.recv(4096)
        self.assertTrue(first.startswith(b"HTTP/1.1 200 "), first[:100])
        end = time.time() + 1.5
        served_meanwhile = 0
        while time.time() < end:
            slow.recv(1024)
            time.sleep(0.02)
            if get("/public.html").status == 200:
                served_meanwhile += 1
        self.assertGreater(served_meanwhile, 0)
        slow.close()

        self.assertEqual(get("/assets/app.js").status, 200)
        self.assert_alive()
        after = {}

        def settled():
            after.update(proc_status(self.server.proc.pid))
            return after["Threads"] <= before["Threads"] + 8 and after["VmRSS"] <= before["VmRSS"] + 24 * 1024

        self.assertTrue(wait_until(settled, 5), (before, after))

    def test_descriptor_limit_raised_to_the_hard_limit(self):
        if WINE:
            self.skipTest("Windows has no descriptor limit to raise")
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard == resource.RLIM_INFINITY or hard <= 64:
            self.skipTest("no finite hard limit above 64 to raise to")
        self.start_server(LimitedServer, nofile=64, hard=hard)
        with open("/proc/%d/limits" % self.server.proc.pid) as f:
            line = next(l for l in f if l.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], [str(hard), str(hard)], line)

    def test_descriptors_exhausted(self):
        if WINE:
            # Windows's own codes for running out are mapped by the accept
            # loop's table (http_accept_errors_test).
            self.skipTest("under Wine the wineserver holds the sockets: a descriptor limit on the program never runs out")
        self.start_server(LimitedServer, nofile=64)
        self.assertEqual(get("/assets/a.txt").status, 200)
        socks = []
        try:
            for _ in range(100):
                socks.append(socket.create_connection(("127.0.0.1", PORT), timeout=5))
            self.assertTrue(wait_until(lambda: "http: Accept error: " in self.server.stderr(), 10),
                            self.server.stderr()[-1000:])
            self.assert_alive()
            # A connection taken before the limit still gets an answer.
            socks[0].sendall(b"GET /assets/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                b = socks[0].recv(65536)
                if not b:
                    break
                data += b
            answers, _ = parse_answers(data)
            self.assertEqual(len(answers), 1)
            self.assertIn(answers[0].status, (200, 500))
        finally:
            for s in socks:
                s.close()
        # Descriptors come back; the listener picks up where it stopped.
        served = []

        def serves():
            try:
                a = get("/assets/a.txt")
                served.append(a.status)
                return a.status == 200
            except OSError:
                return False

        self.assertTrue(wait_until(serves, 15, step=0.2), served)
        self.assertTrue(wait_until(lambda: get("/api/branches?pr_code=40").status == 200, 10, step=0.2))
        self.assert_alive()
        lines = [l for l in self.server.log_lines() if l.startswith("http: Accept error: ")]
        self.assertTrue(lines)
        self.assertIn("retrying in", lines[0])


if __name__ == "__main__":
    unittest.main()
