"""Port 9902 held by the service manager, black-box: the server serves on
the socket it is handed (systemd's socket activation: descriptor 3, with
LISTEN_PID and LISTEN_FDS), tells the manager when it is ready, and a
visitor who comes while the program is being replaced waits in the socket's
queue instead of being refused. A small holder here plays systemd."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import SERVER, WINDOWS, DevDb, PORT, Server, get
from test_hard_support import SITE_SQL, make_site

KEY = "held-socket-key"


class HeldServer(Server):
    """The server started as systemd starts a socket-activated service."""

    def __init__(self, env, site, listener, notify=None):
        env = dict(env, LISTEN_FDS="1")
        if notify:
            env["NOTIFY_SOCKET"] = notify
        super().__init__(env, site=site)
        self.listener = listener

    def start(self, wait=True):
        self._stdout = tempfile.TemporaryFile("w+")
        self._stderr = tempfile.TemporaryFile("w+")
        fd = self.listener.fileno()
        # LISTEN_PID is the server's own id: the shell's, which exec keeps.
        self.proc = subprocess.Popen(["sh", "-c", 'LISTEN_PID=$$ exec "$0"', SERVER], cwd=self.site, env=self.env,
                                     stdout=self._stdout, stderr=self._stderr, pass_fds=(3,) if fd == 3 else (fd, 3),
                                     preexec_fn=(lambda: os.dup2(fd, 3)) if fd != 3 else None)
        return self


@unittest.skipIf(WINDOWS, "socket activation is systemd's; Windows services start otherwise")
class HeldSocketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, cls.site = make_site()
        cls.db = DevDb(SITE_SQL).start()
        cls.env = {"CONN_STR": cls.db.conn_str(), "SESSION_HASH_KEY": KEY}

    @classmethod
    def tearDownClass(cls):
        cls.db.cleanup()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.listener = socket.socket(socket.AF_INET6)
        self.listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("::", PORT))
        self.listener.listen(128)
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify_path = os.path.join(self.root, "notify-%d" % os.getpid())
        self.notify.bind(self.notify_path)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.close()
        self.listener.close()
        self.notify.close()
        os.unlink(self.notify_path)

    def start(self):
        s = HeldServer(self.env, self.site, self.listener, self.notify_path).start()
        self.servers.append(s)
        return s

    def ready(self, server):
        """Waits for READY=1; gives what the server said before it."""
        self.notify.settimeout(15)
        said = []
        try:
            while not said or said[-1] != b"READY=1":
                said.append(self.notify.recv(100))
        except socket.timeout:
            self.fail("no READY=1: " + server.stderr())
        return said

    def test_serves_on_the_handed_socket_and_says_it_is_ready(self):
        s = self.start()
        self.assertEqual(self.ready(s), [b"READY=1"])
        self.assertEqual(get("/").status, 200)
        self.assertEqual(s.stdout(), "Successfully connected to SQL Server!\n"
                                     "\u2705 Server running at http://localhost:9902\n")
        self.assertEqual(s.stderr(), "")

    def test_a_visitor_during_a_restart_waits_and_is_answered(self):
        first = self.start()
        self.ready(first)
        self.assertEqual(get("/").status, 200)
        first.stop()  # the program is gone; the socket is still the holder's
        got = {}
        visitor = threading.Thread(target=lambda: got.setdefault("answer", get("/assets/a.txt")))
        visitor.start()
        time.sleep(0.5)
        self.assertTrue(visitor.is_alive(), "answered (or refused) while no program ran: %r" % got)
        second = self.start()
        self.ready(second)
        visitor.join(15)
        self.assertEqual(got["answer"].status, 200)

    def test_three_restarts_under_load_lose_no_request(self):
        # What systemctl restart does with the socket unit: the running
        # program is asked to stop (SIGTERM: it answers what it has and
        # closes its copy of the socket), a new one is started on the same
        # socket. Clients asking all along see every answer.
        server = self.start()
        self.ready(server)
        signed = get("/login", method="POST", body="USER=somchai&PASS=pass1",
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        cookie = signed.header("Set-Cookie").split(";", 1)[0]
        asks = [
            ("sign-in page", lambda: get("/"), 200),
            ("file", lambda: get("/assets/a.txt"), 200),
            ("back-office page", lambda: get("/quorval/main.html", headers={"Cookie": cookie}), 200),
            ("sign-in", lambda: get("/login", method="POST", body="USER=somchai&PASS=pass1",
                                    headers={"Content-Type": "application/x-www-form-urlencoded"}), 303),
        ]
        done = threading.Event()
        tally = {"answered": 0, "failed": [], "longest": 0.0}
        lock = threading.Lock()

        def client(what, ask, status):
            while not done.is_set():
                began = time.time()
                try:
                    got = ask().status
                except OSError as e:
                    got = repr(e)
                with lock:
                    tally["longest"] = max(tally["longest"], time.time() - began)
                    if got == status:
                        tally["answered"] += 1
                    else:
                        tally["failed"].append("%s: %s" % (what, got))

        clients = [threading.Thread(target=client, args=a) for a in asks]
        for c in clients:
            c.start()
        try:
            for _ in range(3):
                time.sleep(1)
                server.proc.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait(30), 0, server.stderr())
                self.assertEqual(server.log_lines()[-1], "Server stopped")
                server = self.start()
                # The old program said it was stopping; the new one is ready.
                self.assertEqual(self.ready(server), [b"STOPPING=1", b"READY=1"])
            time.sleep(1)
        finally:
            done.set()
            for c in clients:
                c.join(30)
        print("\n#   3 restarts: %d requests answered, %d failed, longest %.2f s" %
              (tally["answered"], len(tally["failed"]), tally["longest"]))
        self.assertEqual(tally["failed"], [])
        self.assertGreater(tally["answered"], 20)

    def test_several_sockets_are_refused_with_a_line(self):
        env = dict(self.env, LISTEN_FDS="2")
        r = subprocess.run(["sh", "-c", 'LISTEN_PID=$$ exec "$0"', SERVER], cwd=self.site, env=env,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn("the service manager passed 2 sockets", r.stderr)


if __name__ == "__main__":
    unittest.main()
