"""Password guessing is slowed down, by client address and by user name, and
sign-in fields longer than any employee's are refused without a query."""
import os
import socket
import time
import unittest

from harness import PORT, Answer, DevDb, Server

HERE = os.path.dirname(__file__)
FIXTURE = os.path.join(HERE, "fixtures", "site.sql")
SITE = os.path.join(HERE, "fixtures", "pages")


def sign_in(source, user, password, headers=None):
    """A sign-in from the loopback address `source`: (Answer, seconds)."""
    body = ("USER=%s&PASS=%s" % (user, password)).encode()
    extra = "".join("%s: %s\r\n" % kv for kv in (headers or {}).items())
    raw = ("POST /login HTTP/1.1\r\nHost: localhost:9902\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n%sContent-Length: %d\r\n\r\n" %
           (extra, len(body))).encode() + body
    t0 = time.monotonic()
    with socket.socket() as s:
        s.bind((source, 0))
        s.connect(("127.0.0.1", PORT))
        s.settimeout(60)
        s.sendall(raw)
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    return Answer(b"".join(chunks)), time.monotonic() - t0


class SignInThrottleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = DevDb(FIXTURE).start()
        try:
            cls.server = Server({"CONN_STR": cls.db.conn_str(), "SESSION_HASH_KEY": "throttle-test-key"},
                                site=SITE).start()
        except Exception:
            cls.db.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.db.cleanup()

    def test_guesses_slow_down_and_the_user_still_gets_in(self):
        # Five wrong guesses are answered as usual, whatever X-Forwarded-For
        # says (no proxy is trusted); the sixth waits a second first.
        before = len(self.server.log_lines())
        for i in range(5):
            a, took = sign_in("127.0.0.21", "somchai", "wrong%d" % i, {"X-Forwarded-For": "10.9.9.%d" % i})
            self.assertEqual((a.status, a.header("Location")), (303, "/quorval/index.html?error=invalid"))
            self.assertLess(took, 0.9)
        a, took = sign_in("127.0.0.21", "somchai", "wrong5", {"X-Forwarded-For": "10.9.9.9"})
        self.assertEqual((a.status, a.header("Location")), (303, "/quorval/index.html?error=invalid"))
        self.assertGreaterEqual(took, 0.95)
        lines = self.server.log_lines()[before:]
        self.assertEqual(lines.count("Login throttled for address: 127.0.0.21 (5 failed attempts)"), 1, lines)
        self.assertEqual(lines.count("Login failed for user: somchai (Invalid credentials)"), 6)
        # The person, from another machine, signs in at once.
        a, took = sign_in("127.0.0.22", "somchai", "pass1")
        self.assertEqual((a.status, a.header("Location")), (303, "/quorval/main.html"))
        self.assertIsNotNone(a.header("Set-Cookie"))
        self.assertLess(took, 0.9)

    def test_fields_longer_than_any_column_are_invalid(self):
        for field in ("USER", "PASS"):
            long = "a" * 300
            user, password = (long, "pass1") if field == "USER" else ("somchai", long)
            a, _ = sign_in("127.0.0.1", user, password)
            self.assertEqual((a.status, a.header("Location")), (303, "/quorval/index.html?error=invalid"), field)
            self.assertIsNone(a.header("Set-Cookie"))
            self.assertIn("Login failed for user: %s (Invalid credentials)" % user, self.server.log_lines())


if __name__ == "__main__":
    unittest.main()
