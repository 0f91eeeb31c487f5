"""Symbolic links in the site folder, black-box: the sign-in gate and the
page rules go by where a link leads, not by the name it was asked by. A link
into the back office is as closed as the back office; a link out of the site
is served as it is."""
import os
import unittest

from harness import get
from test_hard_support import COOKIE, make_site, start_site_server, stop_site_server

KEY = "symlink-key-23-chars-xx"
SIGN_IN = "/quorval/index.html"


# Under Wine (make test-windows) the links made here are the host's: the
# Windows build sees them as links and places them by their final paths.
class SymlinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, site = make_site()
        # What the issue found: a folder link and a page link into the back office.
        os.symlink("quorval", os.path.join(site, "pub"))
        os.symlink("quorval/main.html", os.path.join(site, "start.html"))
        # A static route's folder with a link into the back office.
        os.symlink("../quorval", os.path.join(site, "assets", "x"))
        # A folder of shared files outside the site, linked in (the nginx habit).
        shared = os.path.join(cls.root, "shared")
        os.makedirs(shared)
        with open(os.path.join(shared, "notice.txt"), "w") as f:
            f.write("SHARED-NOTICE\n")
        os.symlink(shared, os.path.join(site, "shared"))
        os.symlink(os.path.join(shared, "notice.txt"), os.path.join(site, "assets", "notice.txt"))
        start_site_server(cls, cls.root, site, lambda db: {"CONN_STR": db.conn_str(), "SESSION_HASH_KEY": KEY})

    @classmethod
    def tearDownClass(cls):
        stop_site_server(cls)

    def sign_in(self):
        a = get("/login", method="POST", body="USER=somchai&PASS=pass1",
                headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(a.status, 303)
        return a.header("Set-Cookie").split(";", 1)[0].split("=", 1)[1]

    def test_links_into_the_back_office(self):
        cookie = {"Cookie": "%s=%s" % (COOKIE, self.sign_in())}
        cases = [  # path, answer without a session, answer signed in
            ("/quorval/main.html", 303, 200),
            ("/pub/main.html", 303, 200),
            ("/pub/main", 303, 200),
            ("/start.html", 303, 200),
            ("/start", 303, 200),
            ("/pub/", 303, 200),
            # What the gate leaves open stays open whichever way it is reached.
            ("/pub/index.html", 200, 200),
            ("/pub/css/site.css", 200, 200),
            # Through a static route: what the gate closes (the folder itself
            # too, as /quorval/) is not found there at all, what it leaves
            # open is served.
            ("/assets/x/main.html", 404, 404),
            ("/assets/x/templates/backend_head.html", 404, 404),
            ("/assets/x/", 404, 404),
            ("/assets/x/css/site.css", 200, 200),
        ]
        for path, anonymous, signed_in in cases:
            for headers, status in ((None, anonymous), (cookie, signed_in)):
                what = "%s %s" % (path, "signed in" if headers else "signed out")
                a = get(path, headers=headers)
                self.assertEqual(a.status, status, "%s: %r" % (what, a.raw[:200]))
                if status == 303:
                    self.assertEqual(a.header("Location"), SIGN_IN, what)
                if not headers:
                    self.assertNotIn(b"BACKOFFICE", a.body, what)
                self.assertNotIn(b"{{", a.body, what)
        # Signed in, a link renders the page it leads to.
        self.assertIn(b"BACKOFFICE-MAIN", get("/start.html", headers=cookie).body)
        self.assertIn(b"SIGN-IN-FORM", get("/pub/index.html").body)
        self.assertEqual(get("/assets/x/css/site.css").body, b"body{color:#000}\n")

    def test_links_out_of_the_site_are_served(self):
        for path in ("/shared/notice.txt", "/assets/notice.txt"):
            a = get(path)
            self.assertEqual(a.status, 200, "%s: %r" % (path, a.raw[:200]))
            self.assertEqual(a.body, b"SHARED-NOTICE\n", path)


if __name__ == "__main__":
    unittest.main()
