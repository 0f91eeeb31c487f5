"""The program without a database: arguments and settings."""
import os
import re
import subprocess
import unittest

from harness import SERVER, LOG_LINE


class ProcessTest(unittest.TestCase):
    def run_server(self, args=(), env=None):
        return subprocess.run([SERVER] + list(args), env=env or {}, capture_output=True, text=True, timeout=20)

    def test_any_argument_prints_usage_and_exits_2(self):
        for args in (["-h"], ["--port", "1"], ["x"], ["--version", "x"], ["-version"]):
            r = self.run_server(args)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stdout, "")
            self.assertEqual(len(r.stderr.splitlines()), 1)
            self.assertIn("usage:", r.stderr)

    def test_version_is_the_projects(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
            version = re.search(r"^project\(\S+ VERSION (\S+)", f.read(), re.M).group(1)
        r = self.run_server(["--version"])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "tavin-web %s\n" % version, ""))

    def test_missing_settings_are_one_fatal_line_naming_them(self):
        cases = [
            ({"SESSION_HASH_KEY": "k"}, "CONN_STR"),
            ({"CONN_STR": "", "SESSION_HASH_KEY": "k"}, "CONN_STR"),
            ({"CONN_STR": "server=x;password=Hunter2"}, "SESSION_HASH_KEY"),
            ({}, "CONN_STR (the database connection string) and SESSION_HASH_KEY"),
        ]
        for env, name in cases:
            r = self.run_server(env=env)
            self.assertEqual(r.returncode, 1, env)
            self.assertEqual(r.stdout, "")
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 1, r.stderr)
            self.assertRegex(lines[0], LOG_LINE)
            self.assertIn(name, lines[0])
            self.assertNotIn("Hunter2", r.stderr)


if __name__ == "__main__":
    unittest.main()
