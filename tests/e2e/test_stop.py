"""The orderly stop, black-box: SIGTERM (the Windows program under Wine:
SIGINT, its Ctrl+C) while a client downloads a large file slowly and while
a sign-in waits on a slow database. Both are answered whole, the port
refuses new connections meanwhile, and the process ends with status 0 and
its line. A second signal ends the stop at once."""
import os
import shutil
import signal
import socket
import threading
import time
import unittest

from harness import WINE, DevDb, PORT, Server, wait_port
from test_hard_support import SITE_SQL, make_site, parse_answers, wait_until

KEY = "stop-test-key"
BIG = 32 << 20
SIGN_IN = (b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           b"Content-Length: 23\r\n\r\nUSER=somchai&PASS=pass1")
# Wine turns SIGINT into the console's Ctrl+C event for the Windows
# program (SIGTERM ends it at once): the same stop through its control handler.
STOP = signal.SIGINT if WINE else signal.SIGTERM


def read_all(sock, rate=0):
    """Everything until the server closes; at most `rate` bytes a second
    when given (a slow client)."""
    chunks = []
    while True:
        b = sock.recv(65536)
        if not b:
            return b"".join(chunks)
        chunks.append(b)
        if rate:
            time.sleep(len(b) / rate)


def refused():
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=2).close()
        return False
    except OSError:
        return True


class StopTest(unittest.TestCase):
    def setUp(self):
        self.root, self.site = make_site()
        with open(os.path.join(self.site, "assets", "big.bin"), "wb") as f:
            f.truncate(BIG)
        self.db = DevDb(SITE_SQL).start()
        self.server = Server({"CONN_STR": self.db.conn_str(), "SESSION_HASH_KEY": KEY}, site=self.site).start()

    def tearDown(self):
        self.server.close()
        self.db.cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def start_slow_work(self):
        """A download read slowly (8 s for the whole file) and a
        sign-in that waits 3 s on the database, both under way; gives the
        threads and what they received."""
        got = {}
        download = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        download.sendall(b"GET /assets/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        self.db.control("delay 3000")
        sign_in = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        sign_in.sendall(SIGN_IN)
        idle = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        idle.sendall(b"GET /public.html HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(parse_answers(idle.recv(65536))[0][0].status, 200)
        threads = [threading.Thread(target=lambda: got.update(download=read_all(download, 4 << 20))),
                   threading.Thread(target=lambda: got.update(sign_in=read_all(sign_in))),
                   threading.Thread(target=lambda: got.update(idle=read_all(idle)))]
        for t in threads:
            t.start()
        time.sleep(0.5)  # the download is under way, the sign-in waits on the database
        return threads, got, (download, sign_in, idle)

    def test_stop_finishes_a_slow_download_and_a_sign_in(self):
        threads, got, socks = self.start_slow_work()
        try:
            self.server.proc.send_signal(STOP)
            # The kept-alive connection goes at once, and nobody new gets in.
            self.assertTrue(wait_until(lambda: "idle" in got, 5))
            self.assertEqual(got["idle"], b"")
            self.assertTrue(refused())
            self.assertIsNone(self.server.proc.poll())
            for t in threads:
                t.join(60)
            answers, rest = parse_answers(got["download"])
            self.assertEqual((len(answers), rest), (1, b""))
            self.assertEqual((answers[0].status, len(answers[0].body)), (200, BIG))
            answers, _ = parse_answers(got["sign_in"])
            self.assertEqual(answers[0].status, 303)
            self.assertEqual(answers[0].headers.get("location"), "/quorval/main.html")
            self.assertEqual(answers[0].headers.get("connection"), "close")
            self.assertEqual(self.server.wait(10), 0)
            self.assertEqual(self.server.log_lines()[-1], "Server stopped")
        finally:
            for s in socks:
                s.close()

    def test_second_signal_ends_at_once(self):
        threads, got, socks = self.start_slow_work()
        try:
            self.server.proc.send_signal(STOP)
            time.sleep(0.3)
            self.assertIsNone(self.server.proc.poll())
            self.server.proc.send_signal(STOP)
            self.assertEqual(self.server.wait(2), 0)
            # the sign-in in its handler, the download (between two of its
            # writes, it may be counted as neither)
            line = self.server.log_lines()[-1]
            self.assertTrue(line.startswith("Server stopped at once on a second request to stop, cutting "
                                            "2 connections (1 request being handled"), line)
            for t in threads:
                t.join(10)
            self.assertLess(len(got["download"]), BIG)
        finally:
            for s in socks:
                s.close()

    def test_stop_while_idle_is_quick_and_clean(self):
        # SIGINT (Ctrl+C) too; a server with nothing in flight stops at once.
        self.server.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.server.wait(5), 0)
        self.assertEqual(self.server.log_lines()[-1], "Server stopped")


if __name__ == "__main__":
    unittest.main()
