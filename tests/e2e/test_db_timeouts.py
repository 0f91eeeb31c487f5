"""A database that cannot be reached never hangs the server: with no route
to it, or behind a host that takes the connection and never answers, the
connect gives up after the connection string's "connect timeout", at start
(the fatal line, exit 1) and while serving (500, then service again once
the database is back, with no thread left waiting)."""
import os
import shutil
import socket
import subprocess
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import ODBC_DRIVER, WINE, DevDb, LOG_LINE, PORT, SERVER, Server, get, port_free
from test_hard_support import SITE_SQL, make_site, proc_status, wait_until

KEY = {"SESSION_HASH_KEY": "db-timeouts-key"}
TIMEOUT = 2  # the connect timeout the tests set, in seconds


class Gate:
    """A TCP relay in front of devdb. Open, it passes bytes both ways;
    silent, it takes connections and never answers (a host whose database
    hangs), and the connections it was relaying are cut."""

    def __init__(self, target_port):
        self.target = target_port
        self.silent = False
        self.conns = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.conns.append(c)
                if self.silent:
                    continue
            try:
                up = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                c.close()
                continue
            with self.lock:
                self.conns.append(up)
            for a, b in ((c, up), (up, c)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def go_silent(self):
        with self.lock:
            self.silent = True
            for s in self.conns:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.conns = []

    def open(self):
        with self.lock:
            self.silent = False

    def close(self):
        self.sock.close()
        self.go_silent()


def conn_str(port, extra=""):
    return ("server=127.0.0.1;port=%d;user id=tavin;password=devpass;database=CONFIG;encrypt=disable;"
            "connect timeout=%d%s%s" % (port, TIMEOUT, extra, ";driver=" + ODBC_DRIVER if ODBC_DRIVER else ""))


class DatabaseTimeoutTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(port_free(PORT), "port 9902 is taken by something else")

    def assert_fatal_after_timeout(self, args, env, reason):
        started = time.time()
        p = subprocess.run(args, env=dict(os.environ, **env, **KEY), capture_output=True, text=True,
                           timeout=TIMEOUT + 20)
        took = time.time() - started
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stdout, "")
        lines = p.stderr.splitlines()
        self.assertEqual(len(lines), 1, p.stderr)
        message = LOG_LINE.sub("", lines[0])
        self.assertTrue(message.startswith("Cannot connect to database: mssql: "), message)
        self.assertIn(reason, message)
        self.assertNotIn("devpass", message)
        self.assertLess(took, TIMEOUT + 8, "gave up after %.1f s" % took)
        return took

    def test_no_route_at_start(self):
        # A network namespace of its own, with no interface up: every
        # address is unreachable, as for a database server on a network the
        # machine has lost.
        if WINE:
            self.skipTest("under Wine the wineserver makes the sockets, outside a namespace around the program")
        if shutil.which("unshare") is None or subprocess.run(["unshare", "-n", "true"]).returncode != 0:
            self.skipTest("cannot make a network namespace here (unshare -n)")
        self.assert_fatal_after_timeout(["unshare", "-n", SERVER], {"CONN_STR": conn_str(1433)},
                                        "network is unreachable")

    def test_silent_host_at_start(self):
        gate = Gate(1)
        gate.go_silent()
        try:
            self.assert_fatal_after_timeout([SERVER], {"CONN_STR": conn_str(gate.port)}, "Timeout expired")
        finally:
            gate.close()

    def test_silent_database_while_serving(self):
        root, site = make_site()
        db = DevDb(SITE_SQL).start()
        gate = Gate(db.port)
        s = Server(dict({"CONN_STR": conn_str(gate.port)}, **KEY), site=site)
        try:
            s.start()
            self.assertEqual(get("/api/branches?pr_code=40").status, 200)
            threads = proc_status(s.proc.pid)["Threads"]
            gate.go_silent()
            started = time.time()
            with ThreadPoolExecutor(20) as pool:
                waiting = [pool.submit(get, "/api/branches?pr_code=40") for _ in range(20)]
                # Files and pages without the database are answered meanwhile.
                for _ in range(5):
                    t = time.time()
                    self.assertEqual(get("/assets/app.js").status, 200)
                    self.assertEqual(get("/public.html").status, 200)
                    self.assertLess(time.time() - t, 1.0)
                answers = [f.result(timeout=TIMEOUT * 4 + 20) for f in waiting]
            took = time.time() - started
            for a in answers:
                self.assertEqual(a.status, 500, a.raw[:200])
                self.assertEqual(a.header("Content-Type"), "text/plain; charset=utf-8")
            self.assertLess(took, TIMEOUT * 4 + 10, "the last answer came after %.1f s" % took)
            # The database is back: normal service, and no thread left waiting.
            gate.open()
            self.assertTrue(wait_until(lambda: get("/api/branches?pr_code=40").status == 200, 20))
            self.assertTrue(wait_until(lambda: proc_status(s.proc.pid)["Threads"] <= threads + 2, 30),
                            proc_status(s.proc.pid))
            self.assertIsNone(s.proc.poll())
        finally:
            s.close()
            gate.close()
            db.cleanup()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
