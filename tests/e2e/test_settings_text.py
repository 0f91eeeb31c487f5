"""Settings with letters beyond ASCII, black-box: a Thai signing key and a
database password with Thai letters and an umlaut work on both builds and
mean the same bytes (UTF-8) on both, so a cookie signed by one is accepted by
the other. On Windows the environment is UTF-16; read through the ANSI code
page, every letter it lacks became "?", and a cookie signed with a row of
question marks passed as the company's own."""
import base64
import hashlib
import hmac
import json
import os
import unittest

from harness import WINE, DevDb, get
from test_hard_support import COOKIE, SITE_SQL, make_cookie, make_site, start_site_server, stop_site_server

THAI_KEY = "กุญแจลับของเรา"  # 14 letters, none of them in code page 1252
DB_PASSWORD = "รหัสä-ผ่าน"


def mac_of(cookie, key):
    """The MAC inside a cookie value, and the one the key gives for it."""
    t, v, mac = base64.urlsafe_b64decode(cookie).split(b"|", 2)
    want = hmac.new(key.encode(), COOKIE.encode() + b"|" + t + b"|" + v, hashlib.sha256).digest()
    return mac, want


class SettingsTextTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, site = make_site()
        cls.db = DevDb(SITE_SQL, login="tavin:" + DB_PASSWORD).start()
        env = {"CONN_STR": cls.db.conn_str(password=DB_PASSWORD), "SESSION_HASH_KEY": THAI_KEY}
        if WINE:
            # Wine makes the program's UTF-16 environment from ours through
            # the locale's character set.
            env["LC_ALL"] = "C.UTF-8"
        start_site_server(cls, cls.root, site, lambda db: env, db=cls.db)

    @classmethod
    def tearDownClass(cls):
        stop_site_server(cls)

    def test_thai_password_reaches_the_database(self):
        # The start-up ping signed in with it; a sign-in asks the database again.
        a = get("/login", method="POST", body="USER=somchai&PASS=pass1",
                headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(a.status, 303, a.raw[:300])
        self.assertEqual(a.header("Location"), "/quorval/main.html")

    def test_cookies_are_signed_with_the_keys_utf8_bytes(self):
        a = get("/login", method="POST", body="USER=somchai&PASS=pass1",
                headers={"Content-Type": "application/x-www-form-urlencoded"})
        cookie = a.header("Set-Cookie").split(";", 1)[0].split("=", 1)[1]
        mac, want = mac_of(cookie, THAI_KEY)
        self.assertEqual(mac, want, "the server's cookie is not signed with the key's UTF-8 bytes")

        user = {"user_id": "E1", "user_name": "somchai", "full_name": "Somchai J"}
        cases = [
            ("signed elsewhere with the same key", make_cookie(THAI_KEY, user), 200),
            ("the server's own", cookie, 200),
            ("a question mark for each letter", make_cookie("?" * len(THAI_KEY), user), 303),
            # What a Thai Windows's ANSI code page (874) made of the key.
            ("the key in code page 874", make_cookie(THAI_KEY.encode("cp874"), user), 303),
        ]
        for what, value, status in cases:
            a = get("/quorval/main.html", headers={"Cookie": "%s=%s" % (COOKIE, value)})
            self.assertEqual(a.status, status, what)
        self.assertIn(b"BACKOFFICE-MAIN", get("/quorval/main.html", headers={"Cookie": COOKIE + "=" + cookie}).body)


if __name__ == "__main__":
    unittest.main()
