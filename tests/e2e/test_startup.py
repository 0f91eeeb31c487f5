"""Start-up against the development database: the two standard-output lines,
the fatal lines, and life after a database outage."""
import os
import shutil
import socket
import tempfile
import unittest

from harness import DevDb, LOG_LINE, PORT, Server, get, port_free

FIXTURE = os.path.join(os.path.dirname(__file__), "fixtures", "site.sql")
KEY = {"SESSION_HASH_KEY": "startup-test-key"}


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(port_free(PORT), "port 9902 is taken by something else")
        self.db = DevDb(FIXTURE).start()

    def tearDown(self):
        self.db.cleanup()

    def run_to_exit(self, env):
        s = Server(dict(env, **KEY))
        s.start(wait=False)
        try:
            code = s.wait(30)
            return code, s.stdout(), s.stderr()
        finally:
            s.close()

    def assert_one_fatal_line(self, stderr, prefix):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertRegex(lines[0], LOG_LINE)
        self.assertTrue(LOG_LINE.sub("", lines[0]).startswith(prefix), lines[0])

    def test_serves_after_two_lines(self):
        site = tempfile.mkdtemp(prefix="tavin-site-")
        os.makedirs(os.path.join(site, "quorval"))
        with open(os.path.join(site, "quorval", "index.html"), "w") as f:
            f.write("SIGN-IN\n")
        s = Server(dict({"CONN_STR": self.db.conn_str()}, **KEY), site=site).start()
        try:
            self.assertEqual(s.stdout(), "Successfully connected to SQL Server!\n"
                                         "\u2705 Server running at http://localhost:9902\n")
            self.assertEqual(s.stderr(), "")
        finally:
            s.close()
            shutil.rmtree(site, ignore_errors=True)

    def test_started_outside_a_site_folder_says_so_and_serves(self):
        s = Server(dict({"CONN_STR": self.db.conn_str()}, **KEY)).start()
        try:
            self.assertEqual(get("/").status, 404)
            lines = s.log_lines()
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("\u274c The working folder "), lines[0])
            self.assertIn(" holds no quorval/index.html (the sign-in page)", lines[0])
            # The folder by its name, as the operator would look for it.
            self.assertIn(os.path.basename(s.site), lines[0])
        finally:
            s.close()

    def test_database_down_at_start(self):
        port = self.db.port
        self.db.stop()
        code, out, err = self.run_to_exit({"CONN_STR": "server=127.0.0.1;port=%d;user id=tavin;password=Pw-Secret;"
                                                       "database=CONFIG;encrypt=disable" % port})
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assert_one_fatal_line(err, "Cannot connect to database: ")
        self.assertNotIn("Pw-Secret", err)

    def test_login_refused(self):
        code, out, err = self.run_to_exit({"CONN_STR": self.db.conn_str(password="wrong-Secret")})
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assert_one_fatal_line(err, "Cannot connect to database: mssql: login error: ")
        self.assertNotIn("wrong-Secret", err)

    def test_malformed_connection_string(self):
        for conn in ("server=x;port=notaport;password=Pw-Secret", "server=x;encrypt=maybe;password=Pw-Secret",
                     "server=x;password=Pw-Secret;junk"):
            code, out, err = self.run_to_exit({"CONN_STR": conn})
            self.assertEqual(code, 1, conn)
            self.assertEqual(out, "")
            self.assert_one_fatal_line(err, "Error opening database: ")
            self.assertNotIn("Pw-Secret", err)

    def test_port_taken(self):
        with socket.socket(socket.AF_INET6 if socket.has_ipv6 else socket.AF_INET) as blocker:
            blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            blocker.bind(("", PORT))
            blocker.listen()
            code, out, err = self.run_to_exit({"CONN_STR": self.db.conn_str()})
        self.assertEqual(code, 1)
        self.assertEqual(out, "Successfully connected to SQL Server!\n"
                              "\u2705 Server running at http://localhost:9902\n")
        self.assert_one_fatal_line(err, "listen tcp :9902: bind: ")

    def test_database_outage_after_start(self):
        s = Server(dict({"CONN_STR": self.db.conn_str()}, **KEY)).start()
        try:
            self.assertEqual(get("/api/branches?pr_code=40").status, 200)
            self.db.control("kill-connections")
            # The idle pooled connection is dead; the retry finds a new one.
            self.assertEqual(get("/api/branches?pr_code=40").status, 200)
            self.db.stop()
            self.assertEqual(get("/api/branches?pr_code=40").status, 500)
            self.db.restart()
            self.assertEqual(get("/api/branches?pr_code=40").status, 200)
            self.assertIsNone(s.proc.poll())
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
