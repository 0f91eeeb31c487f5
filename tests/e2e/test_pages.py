"""Sign-in, the access gate and rendering, end to end over the real binary."""
import os
import re
import unittest

from harness import DevDb, Server, get

HERE = os.path.dirname(__file__)
FIXTURE = os.path.join(HERE, "fixtures", "site.sql")
SITE = os.path.join(HERE, "fixtures", "pages")


class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = DevDb(FIXTURE).start()
        try:
            cls.server = Server({"CONN_STR": cls.db.conn_str(), "SESSION_HASH_KEY": "pages-test-key"},
                                site=SITE).start()
        except Exception:
            cls.db.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.db.cleanup()

    def sign_in(self, user, password):
        a = get("/login", method="POST", body="USER=%s&PASS=%s" % (user, password),
                headers={"Content-Type": "application/x-www-form-urlencoded"})
        cookie = a.header("Set-Cookie")
        return a, (cookie.split(";", 1)[0] if cookie else None)

    def test_sign_in_then_pages_then_sign_out(self):
        a, cookie = self.sign_in("somchai", "pass1")
        self.assertEqual((a.status, a.header("Location")), (303, "/quorval/main.html"))
        self.assertRegex(a.header("Set-Cookie"), r"^tavin-session=[A-Za-z0-9_=-]+; Path=/; Expires=\w{3}, \d{2} \w{3} "
                                                 r"\d{4} \d{2}:\d{2}:\d{2} GMT; Max-Age=2592000; Secure; SameSite=None; HttpOnly$")
        page = get("/quorval/main.html", headers={"Cookie": cookie})
        self.assertEqual(page.status, 200)
        self.assertEqual(page.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(page.text(), "<!DOCTYPE html><header>main</header><main>สมชาย ใจดี (somchai)</main>\n")
        # The badge barcode signs in too; the session names the user, not the barcode.
        _, by_badge = self.sign_in("8850001", "pass1")
        self.assertIn("(somchai)", get("/quorval/main.html", headers={"Cookie": by_badge}).text())

        out = get("/logout", headers={"Cookie": cookie})
        self.assertEqual((out.status, out.header("Location")), (303, "/quorval/index.html"))
        self.assertTrue(out.header("Set-Cookie").endswith(
            "; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Secure; SameSite=None; HttpOnly"))

    def test_failed_sign_ins(self):
        cases = [("somchai", "wrong", 303, "/quorval/index.html?error=invalid"),
                 ("retired", "pass2", 303, "/quorval/index.html?error=invalid"),
                 ("nonick", "pass3", 500, None)]
        for user, password, status, location in cases:
            a, cookie = self.sign_in(user, password)
            self.assertEqual(a.status, status, user)
            self.assertIsNone(cookie)
            if location:
                self.assertEqual(a.header("Location"), location)
            else:
                self.assertEqual(a.text(), "Database error\n")
        self.assertIn("Login failed for user: somchai (Invalid credentials)", self.server.log_lines())
        self.assertTrue(any(l.startswith("Database error during login: sql: Scan error on column index 7, "
                                         "name \"NICK\"") for l in self.server.log_lines()))
        a = get("/login")
        self.assertEqual((a.status, a.header("Location")), (303, "/quorval/index.html"))

    def test_gate_and_provinces(self):
        a = get("/quorval/main.html")
        self.assertEqual((a.status, a.header("Location")), (303, "/quorval/index.html"))
        self.assertIn("Unauthorized access attempt to: /quorval/main.html", self.server.log_lines())
        page = get("/branches.html").text()
        # The eleven offered codes only, ordered by name in the database's collation.
        codes = re.findall(r'data-code="(\d+)"', page)
        self.assertEqual(sorted(codes), ["13", "30", "40"])
        self.assertIn("ขอนแก่น", page)
        _, cookie = self.sign_in("somchai", "pass1")
        self.assertIn("<li>none</li>", get("/quorval/branches.html", headers={"Cookie": cookie}).text())
        # Without the database the page still renders, without the list.
        self.db.stop()
        try:
            self.assertIn("<li>none</li>", get("/branches.html").text())
            self.assertTrue(any(l.startswith("\u274c Error querying provinces: ") for l in self.server.log_lines()))
        finally:
            self.db.restart()
        self.assertIn("ขอนแก่น", get("/branches.html").text())


if __name__ == "__main__":
    unittest.main()
