"""Access and escaping, black-box: the back-office area without a session
under every spelling of its paths, files outside the site directory, forged
and replayed session cookies, and values that must come out escaped."""
import os
import threading
import time
import unittest
import urllib.parse

from harness import WINDOWS, get, request, Answer
from test_hard_support import COOKIE, SECRET, make_cookie, make_site, start_site_server, stop_site_server

KEY = "hard-access-key-23chars"
SIGN_IN = "/quorval/index.html"
MONTH = 2592000


def raw_get(target, headers=""):
    """A request whose target goes out byte for byte."""
    if isinstance(target, str):
        target = target.encode("latin-1")
    return Answer(request(b"GET " + target + b" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                          headers.encode("latin-1") + b"\r\n"))


class AccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, site = make_site()
        assets = os.path.join(site, "assets")
        # Names that are devices on Windows: refused even though they exist here.
        for name in ("CON", "nul.txt", "LPT1", "Aux.js", "com1.png"):
            with open(os.path.join(assets, name), "w") as f:
                f.write("DEVICE-NAME-FILE\n")
        os.makedirs(os.path.join(site, "docs"))
        with open(os.path.join(site, "docs", "price~list.pdf"), "w") as f:
            f.write("PUBLIC-PRICE-LIST\n")
        for name in ("<img src=x onerror=alert(1)>.txt", "javascript:alert(2)", "a&b\"c'.txt"):
            with open(os.path.join(site, "images", name), "w") as f:
                f.write("x")
        start_site_server(cls, cls.root, site, lambda db: {"CONN_STR": db.conn_str(), "SESSION_HASH_KEY": KEY})

    @classmethod
    def tearDownClass(cls):
        stop_site_server(cls)

    def sign_in(self, user="somchai", password="pass1"):
        a = get("/login", method="POST", body="USER=%s&PASS=%s" % (user, password),
                headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(a.status, 303)
        self.assertEqual(a.header("Location"), "/quorval/main.html")
        cookie = a.header("Set-Cookie")
        self.assertTrue(cookie.startswith(COOKIE + "="), cookie)
        return cookie.split(";", 1)[0].split("=", 1)[1]

    def check(self, answer, expected, what):
        status, detail = expected
        self.assertEqual(answer.status, status, "%s: %r" % (what, answer.raw[:300]))
        if status in (301, 303):
            self.assertEqual(answer.header("Location"), detail, what)
        elif detail is not None:
            self.assertIn(detail.encode(), answer.body, what)
        self.assertNotIn(b"BACKOFFICE", answer.body, what)
        self.assertNotIn(SECRET.encode(), answer.body, what)

    def test_back_office_without_session(self):
        cases = [
            ("/quorval/main.html", (303, SIGN_IN)),
            ("/QUORVAL/main.html", (303, SIGN_IN)),
            ("/Quorval/main.html", (303, SIGN_IN)),
            ("/quorval/%6Dain.html", (303, SIGN_IN)),
            ("/%71uorval/main.html", (303, SIGN_IN)),
            ("/quorval%2fmain.html", (303, SIGN_IN)),
            ("/quorval/main", (303, SIGN_IN)),
            ("/quorval/", (303, SIGN_IN)),
            ("/quorval/templates/backend_head.html", (303, SIGN_IN)),
            ("/quorval/templates/", (303, SIGN_IN)),
            # dot segments: cleaned by the router first, refused once decoded
            ("/quorval/./main.html", (301, "/quorval/main.html")),
            ("/quorval/css/../main.html", (301, "/quorval/main.html")),
            ("/quorval/images/../main.html?a=1", (301, "/quorval/main.html?a=1")),
            ("/quorval/css/../templates/backend_head.html", (301, "/quorval/templates/backend_head.html")),
            ("/quorval/css/%2e%2e/main.html", (400, "invalid URL path")),
            ("/quorval/css/%2E%2E/main.html", (400, "invalid URL path")),
            ("/quorval/css/.%2e/main.html", (400, "invalid URL path")),
            ("/quorval/js/..%2fmain.html", (400, "invalid URL path")),
            ("/quorval/css%2f..%2ftemplates/backend_head.html", (400, "invalid URL path")),
            # backslashes and colons
            ("/quorval\\main.html", (400, "invalid URL path")),
            ("/quorval%5cmain.html", (400, "invalid URL path")),
            ("/quorval/css\\..\\main.html", (400, "invalid URL path")),
            ("/quorval/main.html:x", (400, "invalid URL path")),
            ("/quorval/main.html%3a%3a$DATA", (400, "invalid URL path")),
            ("/c:/quorval/main.html", (400, "invalid URL path")),
            # doubled slashes
            ("//quorval//main.html", (301, "/quorval/main.html")),
            ("/quorval//main.html", (301, "/quorval/main.html")),
            # trailing dots and spaces (names Windows would trim)
            ("/quorval/main.html.", (303, SIGN_IN)),
            ("/quorval/main.html%20", (303, SIGN_IN)),
            ("/quorval/main.html%2e", (303, SIGN_IN)),
            ("/quorval/main.html%20%2e%20", (303, SIGN_IN)),
            # the "index.html" suffix test
            ("/quorval/main.html?index.html", (303, SIGN_IN)),
            ("/quorval/main.html#index.html", (400, None)),
            ("/quorval/x/index.html", (301, "./")),
            ("/quorval/main.html/index.html", (301, "./")),
            ("/quorval/myindex.html", (404, "404 page not found")),
            # the open parts of the area and the sign-in page
            ("/quorval/css/site.css", (200, "body{color:#000}")),
            ("/quorval/js/app.js", (200, "var backoffice")),
            ("/quorval/index.html", (200, "SIGN-IN-FORM")),
            ("/", (200, "SIGN-IN-FORM")),
            ("/quorval", (301, "quorval/")),
        ]
        for target, expected in cases:
            self.check(raw_get(target), expected, target)

    def test_encoded_dots_and_slashes_never_open_the_gate(self):
        # The gate and the file lookup must read one path: an encoded "." or
        # ".." element, an empty element from an encoded "/", or a backslash
        # is refused once decoded, on every route and for every method, with
        # or without a session; nothing of the back office leaks without one.
        gated = ["quorval/main.html", "quorval/main", "quorval/", "quorval/templates/",
                 "quorval/templates/backend_head.html"]
        dodges = ["%2e/", "%2E/", "%2e/%2e/", "%2e%2f", "%2E%2F", ".%2f", "%2e/.%2f", "%2f", "%2F%2F",
                  "%5c", "%2e%5c", "x/%2e%2e/", "x/%2E%2e%2f", "x%2f..%2f", "quorval/%2e%2e/"]
        inner = ["/quorval/%2e/main.html", "/quorval/%2E/templates/", "/quorval%2f%2fmain.html",
                 "/quorval/%2f/main.html", "/quorval/templates/%2e/backend_head.html",
                 "/quorval/css/%2e%2e/main.html", "/quorval/js/%2e/%2e%2e/main.html", "/quorval/%5cmain.html"]
        targets = ["/" + d + g for d in dodges for g in gated] + inner
        refused = set(targets)
        for route in ("assets/", "images/", "api/branches/", "login/", "logout/"):
            targets += ["/" + route + "%2e%2e/quorval/main.html", "/" + route + "%2e%2e%2fquorval%2ftemplates%2f"]
        # CONNECT paths are not cleaned by the router: literal forms too.
        literal = ["/./quorval/main.html", "/quorval/./main.html", "//quorval/main.html", "/x/../quorval/main.html",
                   "/quorval//templates/", "/./quorval/templates/backend_head.html"]
        cookie = "Cookie: %s=%s\r\n" % (COOKIE, self.sign_in())
        for method in ("GET", "HEAD", "POST", "CONNECT", "OPTIONS"):
            for target in targets + (literal if method == "CONNECT" else []):
                for headers in ("", cookie):
                    what = "%s %s%s" % (method, target, " signed in" if headers else "")
                    a = Answer(request(("%s %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n%s"
                                        "Content-Length: 0\r\n\r\n" % (method, target, headers)).encode()))
                    self.assertIn(a.status, (301, 303, 400, 404), "%s: %r" % (what, a.raw[:200]))
                    if target in refused or (method == "CONNECT" and target in literal):
                        self.assertEqual(a.status, 400, what)
                        if method != "HEAD":
                            self.assertEqual(a.body, b"invalid URL path\n", what)
                    for marker in (b"BACKOFFICE", b"<!-- head -->", b"<!-- js -->", b"backend_", b"{{"):
                        self.assertNotIn(marker, a.raw, what)
        # The same places spelled plainly keep their answers.
        self.assertEqual(raw_get("/quorval/main.html").status, 303)
        self.assertEqual(raw_get("/quorval/main.html", cookie).status, 200)
        self.assertEqual(raw_get("/quorval/templates/", cookie).status, 200)
        self.assertEqual(raw_get("/public.html").status, 200)
        self.assertEqual(raw_get("/quorval/css/").status, 200)

    def test_page_extension_in_another_case_is_no_file(self):
        # A case-blind file system (Windows) would open public.html for
        # these and send its template text; on every system they are not
        # found and no template text goes out.
        cookie = "Cookie: %s=%s\r\n" % (COOKIE, self.sign_in())
        for target in ("/public.HTML", "/public.Html", "/PUBLIC.HTML", "/quorval/main.HTML"):
            for headers in ("", cookie):
                a = raw_get(target, headers)
                what = target + (" signed in" if headers else "")
                self.assertNotIn(b"{{", a.raw, what)
                if target.startswith("/quorval/") and not headers:
                    self.assertEqual(a.status, 303, what)
                else:
                    self.check(a, (404, "404 page not found"), what)
        self.assertIn(b"PUBLIC-PAGE", raw_get("/public.html").body)

    def test_nul_byte_never_opens_the_gate(self):
        # A NUL in the decoded path must not cut a file name short: the path
        # ends in "index.html" (so the gate stays open) but names main.html.
        for target in ("/quorval/main.html%00index.html", "/quorval/main.html%00/index.html",
                       "/quorval/templates/backend_head.html%00index.html", "/quorval/main%00index.html"):
            a = raw_get(target)
            self.assertIn(a.status, (301, 400, 404), target)
            self.assertNotIn(b"BACKOFFICE", a.body, target)
            self.assertNotIn(b"<!-- head -->", a.body, target)

    def test_static_device_names_and_escapes(self):
        cases = [
            ("/assets/a.txt", (200, "ASSET-A")),
            ("/assets/CON", (404, "404 page not found")),
            ("/assets/nul.txt", (404, "404 page not found")),
            ("/assets/LPT1", (404, "404 page not found")),
            ("/assets/Aux.js", (404, "404 page not found")),
            ("/assets/com1.png", (404, "404 page not found")),
            ("/assets/con", (404, "404 page not found")),
            ("/assets/CON/x", (404, "404 page not found")),
            ("/assets/a.txt.", (404, "404 page not found")),
            ("/assets/a.txt%20", (404, "404 page not found")),
            ("/assets/a.txt%00", (404, "404 page not found")),
            ("/assets/a.txt%3a%3a$DATA", (404, "404 page not found")),
            ("/assets/..%5ca.txt", (404, "404 page not found")),
            ("/%61ssets/a.txt", (404, "404 page not found")),
            ("/assets//a.txt", (301, "/assets/a.txt")),
            ("/assets/index.html", (301, "./")),
            ("/assets/a.txt/", (301, "../a.txt")),
            ("/assets/%2e%2e/quorval/main.html", (404, "404 page not found")),
            ("/assets/%2e%2e/quorval/templates/backend_head.html", (404, "404 page not found")),
        ]
        for target, expected in cases:
            a = raw_get(target)
            self.check(a, expected, target)
            self.assertNotIn(b"DEVICE-NAME-FILE", a.body, target)

    def test_names_decided_on_the_opened_file(self):
        """Device names, other letter cases, trailing dots and spaces and
        streams, with and without a session, by GET and HEAD: nothing waits on
        a device, and the gate and the page rules go by the file the name
        opened. Windows takes names without regard to case; Linux does not."""
        cookie = "Cookie: %s=%s\r\n" % (COOKIE, self.sign_in())
        on_windows = 200 if WINDOWS else 404
        cases = [  # target, answer without a session, answer signed in
            ("/AUX", 404, 404), ("/aux", 404, 404), ("/COM1", 404, 404), ("/com1", 404, 404),
            ("/aux.html", 404, 404), ("/NUL", 404, 404), ("/NUL.txt", 404, 404), ("/nul.html", 404, 404),
            ("/CON", 404, 404), ("/CON.html", 404, 404), ("/CONIN$", 404, 404), ("/CONOUT$", 404, 404),
            ("/LPT1", 404, 404), ("/PRN", 404, 404), ("/aux.css", 404, 404), ("/Assets/CON", 404, 404),
            ("/assets/AUX", 404, 404), ("/images/nul.png", 404, 404), ("/quorval/css/NUL", 404, 404),
            ("/quorval/CON", 303, 404), ("/quorval/aux.html", 303, 404),
            ("/docs/price~list.pdf", 200, 200), ("/docs/price%7Elist.pdf", 200, 200),
            ("/QUORVAL/main.html", 303, on_windows), ("/Quorval/Main", 303, on_windows),
            ("/quorval/main.HTML", 303, 404), ("/Public.html", on_windows, on_windows), ("/public.HTML", 404, 404),
            ("/quorval/main.html.", 303, 404), ("/quorval/main.html%20", 303, 404), ("/public.html.", 404, 404),
            ("/quorval./main.html", 404, 404), ("/quorval%20/main.html", 404, 404),
            ("/quorval/main.html%3a%3a$DATA", 400, 400), ("/public.html:x", 400, 400),
        ]
        for target, anonymous, signed_in in cases:
            for method in ("GET", "HEAD"):
                for headers, status in (("", anonymous), (cookie, signed_in)):
                    what = "%s %s%s" % (method, target, " signed in" if headers else "")
                    a = Answer(request(("%s %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n%s\r\n" %
                                        (method, target, headers)).encode("latin-1"), timeout=5))
                    self.assertEqual(a.status, status, "%s: %r" % (what, a.raw[:200]))
                    # A page's template text never goes out as a file.
                    self.assertNotIn(b"{{", a.body, what)
                    if not headers:
                        self.assertNotIn(b"BACKOFFICE", a.body, what)
                    if method == "GET" and status == 200 and "price" in target:
                        self.assertEqual(a.body, b"PUBLIC-PRICE-LIST\n", what)

    def test_device_names_leave_pages_answering(self):
        # Once, four such requests held every thread that renders pages.
        answers = []

        def ask(target):
            answers.append(Answer(request("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" %
                                          target, timeout=5)).status)

        askers = [threading.Thread(target=ask, args=(t,))
                  for t in ("/AUX", "/COM1", "/aux.html", "/com1", "/CON", "/CONIN$", "/NUL", "/PRN") * 4]
        for t in askers:
            t.start()
        for t in askers:
            t.join()
        self.assertEqual(answers, [404] * len(askers))
        started = time.time()
        self.assertEqual(get("/public.html").status, 200)
        self.assertEqual(get("/").status, 200)
        self.assertLess(time.time() - started, 5)

    def test_files_outside_the_site(self):
        root = self.root.replace("/", "%2F")
        targets = [
            "/../secret.txt", "/%2e%2e/secret.txt", "/%2e%2e/secret.html", "/..%2fsecret.txt",
            "/%2E%2E%2Fsecret.txt", "/quorval/..%2f..%2fsecret.html", "/quorval/css/..%2f..%2f..%2fsecret.txt",
            "/assets/%2e%2e/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt", "/images/..%2f..%2fsecret.html",
            "/images/..%5c..%5csecret.txt", "/assets/%2e%2e%2f%2e%2e%2fsecret.html", "/secret.txt", "/secret.html",
            "/secret", "/..\\secret.txt", "http://localhost/../secret.txt", "/x/%2e%2e/%2e%2e/secret.html",
            # absolute names: a path whose decoded form begins with "//"
            "/%2F" + root[3:] + "%2Fsecret.html", "/%2F" + root[3:] + "%2Fsecret",
            "/%2F" + root[3:] + "%2Fsecret.txt%00.html", "/%2F" + root[3:] + "%2Fsecret.txt%00",
            "/%2Fetc%2Fpasswd", "/%2Fetc%2Fpasswd%00.html", "/%2F%2Flocalhost%2Fshare%2Fx.html",
        ]
        cookie = self.sign_in()
        for headers in ("", "Cookie: %s=%s\r\n" % (COOKIE, cookie)):
            for target in targets:
                a = raw_get(target, headers)
                what = "%s %s" % (target, "signed in" if headers else "")
                self.assertNotIn(SECRET.encode(), a.raw, what)
                self.assertNotIn(b"root:", a.raw, what)
                self.assertIn(a.status, (301, 400, 404), "%s: %r" % (what, a.raw[:200]))

    def test_signed_in_pages(self):
        cookie = self.sign_in()
        a = get("/quorval/main.html", headers={"Cookie": "%s=%s" % (COOKIE, cookie)})
        self.assertEqual(a.status, 200)
        self.assertIn("BACKOFFICE-MAIN [E001][สมชาย ใจดี]", a.text())
        # The back office under other spellings, signed in.
        # Windows file names ignore letter case, so there the page is found
        # (the gate ignored case already, so this shows nothing new).
        for target, status in (("/QUORVAL/main.html", 200 if WINDOWS else 404), ("/quorval/%6Dain.html", 200),
                               ("/quorval/main.html.", 404), ("/quorval/main.html%20", 404),
                               ("/quorval/templates/backend_head.html", 200)):
            a = raw_get(target, "Cookie: %s=%s\r\n" % (COOKIE, cookie))
            self.assertEqual(a.status, status, target)

    def test_cookies(self):
        now = int(time.time())
        user = {"user_id": "E001", "user_name": "somchai", "full_name": "A B"}
        real = self.sign_in()

        def fits(pad):
            return make_cookie(KEY, dict(user, pad="x" * pad))

        pad = 1000
        while len(fits(pad + 1)) <= 4096:
            pad += 1
        self.assertEqual(len(fits(pad)) <= 4096 < len(fits(pad + 1)), True)

        good = make_cookie(KEY, user)
        cases = [
            ("login cookie", "%s=%s" % (COOKIE, real), 200),
            ("built with the key", "%s=%s" % (COOKIE, good), 200),
            ("wrong key", "%s=%s" % (COOKIE, make_cookie("another-key-of-23-chars", user)), 303),
            ("empty key", "%s=%s" % (COOKIE, make_cookie("", user)), 303),
            ("signed for another name", "%s=%s" % (COOKIE, make_cookie(KEY, user, name="other-session")), 303),
            ("login cookie under another name", "tavin-session2=%s" % real, 303),
            ("name in other case", "Tavin-Session=%s" % real, 303),
            ("expired by ten seconds", "%s=%s" % (COOKIE, make_cookie(KEY, user, now - MONTH - 10)), 303),
            ("thirty days less a minute", "%s=%s" % (COOKIE, make_cookie(KEY, user, now - MONTH + 60)), 200),
            ("signed by a clock a minute ahead", "%s=%s" % (COOKIE, make_cookie(KEY, user, now + 60)), 200),
            ("time stamp ten years ahead", "%s=%s" % (COOKIE, make_cookie(KEY, user, now + 10 * 365 * 86400)), 303),
            ("time stamp 10^9 s ahead", "%s=%s" % (COOKIE, make_cookie(KEY, user, now + 10**9)), 303),
            ("largest that fits", "%s=%s" % (COOKIE, fits(pad)), 200),
            ("one step too large", "%s=%s" % (COOKIE, fits(pad + 1)), 303),
            ("huge", "%s=%s" % (COOKIE, fits(200000)), 303),
            ("last character altered", "%s=%s" % (COOKIE, good[:-1] + ("A" if good[-1] != "A" else "B")), 303),
            ("mac cut short", "%s=%s" % (COOKIE, make_cookie(KEY, user)[:-8]), 303),
            ("empty user id", "%s=%s" % (COOKIE, make_cookie(KEY, dict(user, user_id=""))), 303),
            ("user id not text", "%s=%s" % (COOKIE, make_cookie(KEY, None, payload=b'{"user_id":1}')), 303),
            ("values not an object", "%s=%s" % (COOKIE, make_cookie(KEY, None, payload=b'["user_id","E1"]')), 303),
            ("values not JSON", "%s=%s" % (COOKIE, make_cookie(KEY, None, payload=b"\x00\xff user_id")), 303),
            ("time stamp not a number", "%s=%s" % (COOKIE, make_cookie(KEY, user, "12x4")), 303),
            ("forged first, good second", "%s=%s; %s=%s" % (COOKIE, good[:-2] + "AA", COOKIE, good), 303),
            ("good first, forged second", "%s=%s; %s=%s" % (COOKIE, good, COOKIE, good[:-2] + "AA"), 200),
            ("not base64", "%s=%s" % (COOKIE, "!!!" + good), 303),
            ("only a user id", "%s=%s" % (COOKIE, make_cookie(KEY, {"user_id": "E9"})), 200),
        ]
        for what, cookie, status in cases:
            a = get("/quorval/main.html", headers={"Cookie": cookie})
            self.assertEqual(a.status, status, what)
            if status == 303:
                self.assertEqual(a.header("Location"), SIGN_IN, what)
                self.assertNotIn(b"BACKOFFICE", a.body, what)
            else:
                self.assertIn(b"BACKOFFICE-MAIN", a.body, what)
        # Sign-out drops the browser's copy; the server keeps no table, so a
        # copy kept elsewhere stays good until it expires.
        out = get("/logout", headers={"Cookie": "%s=%s" % (COOKIE, real)})
        self.assertEqual(out.status, 303)
        self.assertIn("Max-Age=0", out.header("Set-Cookie"))
        self.assertEqual(get("/quorval/main.html", headers={"Cookie": "%s=%s" % (COOKIE, real)}).status, 200)
        self.assertIsNone(self.server.proc.poll())

    def test_values_come_out_escaped(self):
        # An employee whose names are markup: the page shows them as text.
        cookie = self.sign_in("evil", "pass5")
        a = get("/quorval/main.html", headers={"Cookie": "%s=%s" % (COOKIE, cookie)})
        self.assertEqual(a.status, 200)
        self.assertNotIn(b"<script>alert(1)", a.body)
        self.assertNotIn(b"<img src=x", a.body)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", a.body)
        # Redirect bodies and locations: markup and line breaks stay inert.
        a = raw_get("//<script>alert(1)</script>")
        self.assertEqual(a.status, 301)
        self.assertNotIn(b"<script>", a.body)
        a = raw_get("//x/%0d%0aSet-Cookie:%20evil=1")
        self.assertEqual(a.status, 301)
        self.assertIsNone(a.header("Set-Cookie"))
        self.assertNotIn(b"\r\nSet-Cookie: evil", a.raw)
        a = raw_get("//\xe0\xb9\x84\"x")
        self.assertEqual(a.status, 301)
        self.assertTrue(a.header("Location").startswith("/%e0%b9%84"), a.header("Location"))
        # the body's link is the target itself, HTML-escaped
        self.assertIn(b'href="/\xe0\xb9\x84&#34;x"', a.body)
        # Browsers read a backslash as "/" in a location: "/\evil.example" would
        # be another site. Raw clients and some proxies send what browsers never do.
        for target, location in (("/\\evil.example/.", "/%5Cevil.example"),
                                 ("/\\/evil.example/.", "/%5C/evil.example"),
                                 ("//evil.example/.", "/evil.example"),
                                 ("/assets?\\evil.example", "/assets/?%5Cevil.example")):
            a = raw_get(target)
            self.assertEqual((a.status, a.header("Location")), (301, location), target)
            self.assertIn(b'href="' + location.encode() + b'"', a.body, target)
        # A listing of file names that are markup or look like URL schemes.
        a = get("/images/")
        self.assertEqual(a.status, 200)
        self.assertNotIn(b"<img src=x", a.body)
        self.assertIn(b"&lt;img src=x onerror=alert(1)&gt;.txt", a.body)
        self.assertIn(b"a&amp;b&#34;c&#39;.txt", a.body)
        self.assertNotIn(b'href="javascript:', a.body)
        # A sign-in name with markup and line breaks goes to the log as one line.
        before = len(self.server.log_lines())
        get("/login", method="POST", body="USER=" + urllib.parse.quote("x\r\n2026/01/01 00:00:00 forged") + "&PASS=y",
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        lines = self.server.log_lines()[before:]
        self.assertFalse(any(l.startswith("forged") for l in lines), lines)


if __name__ == "__main__":
    unittest.main()
