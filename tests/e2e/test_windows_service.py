"""tavin-web.exe as a Windows service, under Wine's Service Control Manager:
made with `sc create` (no arguments) and started with `net start`. It reaches RUNNING and answers;
`sc stop` while a request is still arriving reports STOP_PENDING with a
rising check point until that request is answered, then STOPPED with exit
code 0. A fatal start-up line (a database that cannot be reached) ends it
STOPPED with ERROR_SERVICE_SPECIFIC_ERROR and its own code 1. Skipped on
Linux.

Where the settings come from: Windows gives a service the Environment
value of its key; Wine 8's services.exe does not, and gives every service
the machine-wide environment as it was when its first service started (at
boot). So each test has a Wine prefix of its own (not the run's, whose
programs must not see these settings), writes the settings into its
machine-wide environment, and restarts its wineserver before making the
service."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BUILD, PORT, WINE, DevDb, port_free, wait_port
from test_hard_support import SITE_SQL
from test_stop import read_all

NAME = "tavin-web-test"
KEY = "service-test-key"


PREFIX = None  # the test's own Wine prefix
MACHINE_ENV = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"


def wine_env():
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def wine(*args, check=False):
    # Into a file, not a pipe: Wine's own processes started on the way
    # (services.exe, the service) keep what they inherit open.
    with tempfile.TemporaryFile() as f:
        r = subprocess.run(["wine", *args], stdout=f, stderr=subprocess.STDOUT, timeout=180, env=wine_env())
        f.seek(0)
        out = f.read().decode("utf-8", "replace")
    if check and r.returncode != 0:
        raise AssertionError("%s: %d %s" % (" ".join(args), r.returncode, out))
    return out


def query():
    """sc query's fields: STATE (as its name), WIN32_EXIT_CODE,
    SERVICE_EXIT_CODE, CHECKPOINT, WAIT_HINT (as numbers)."""
    out = wine("sc", "query", NAME)
    fields = {}
    for key, value in re.findall(r"^[ \t]*(\w+)[ \t]*:[ \t]*(\S+(?:[ \t]+\S+)?)", out, re.M):
        if key == "STATE":
            fields[key] = value.split()[-1]
        elif key in ("WIN32_EXIT_CODE", "SERVICE_EXIT_CODE", "CHECKPOINT", "WAIT_HINT"):
            fields[key] = int(value.split()[0], 0)
    return fields


def wait_state(states, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        q = query()
        if q.get("STATE") in states:
            return q
        time.sleep(0.2)
    raise AssertionError("service not in %s: %r" % (states, query()))


@unittest.skipUnless(WINE, "a Windows service: only the Windows program under Wine")
class WindowsServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global PREFIX
        PREFIX = tempfile.mkdtemp(prefix="tavin-wine-service-")

    @classmethod
    def tearDownClass(cls):
        for arg in ("-k", "-w"):
            subprocess.run(["wineserver", arg], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(PREFIX, ignore_errors=True)

    def setUp(self):
        self.assertTrue(port_free(PORT), "port 9902 is taken by something else")
        self.db = DevDb(SITE_SQL).start()

    def start_service(self, conn_str):
        """Makes the service with these settings and starts it."""
        server = lambda *a: subprocess.run(["wineserver", *a], env=wine_env(), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, timeout=180)
        server("-p")
        wine("wineboot", check=True)
        for name, value in (("CONN_STR", conn_str), ("SESSION_HASH_KEY", KEY)):
            wine("reg", "add", MACHINE_ENV, "/v", name, "/t", "REG_SZ", "/d", value, "/f", check=True)
        # services.exe takes the environment when it starts its first service.
        server("-k")
        server("-w")
        server("-p")
        wine("wineboot", check=True)
        exe = "Z:" + os.path.abspath(os.path.join(BUILD, "tavin-web.exe")).replace("/", "\\")
        wine("sc", "delete", NAME)
        wine("sc", "create", NAME, "binPath=", exe, check=True)
        wine("net", "start", NAME)

    def tearDown(self):
        if query().get("STATE") not in ("STOPPED", None):
            wine("sc", "stop", NAME)
            try:
                wait_state(("STOPPED",), 70)
            except AssertionError:
                pass
        wine("sc", "delete", NAME)
        self.db.cleanup()

    def test_runs_answers_and_stops_orderly(self):
        self.start_service(self.db.conn_str())
        q = wait_state(("RUNNING", "STOPPED"))
        self.assertEqual(q["STATE"], "RUNNING", q)
        self.assertTrue(wait_port(PORT, 15))
        # A request still arriving when the stop comes is answered.
        arriving = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        arriving.sendall(b"GET /public.html HTTP/1.1\r\nHost: x\r\n")
        time.sleep(0.5)
        wine("sc", "stop", NAME)
        first = wait_state(("STOP_PENDING", "STOPPED"), 10)
        self.assertEqual(first["STATE"], "STOP_PENDING", first)
        time.sleep(2.5)
        later = query()
        self.assertEqual(later["STATE"], "STOP_PENDING", later)
        self.assertGreater(later["CHECKPOINT"], first["CHECKPOINT"])
        # The wait hint: what is left of the 60 s grace and the margin.
        self.assertTrue(5000 < later["WAIT_HINT"] <= 65000, later)
        arriving.sendall(b"\r\n")
        answer = read_all(arriving)
        arriving.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 "), answer[:100])
        self.assertIn(b"connection: close", answer.lower())
        q = wait_state(("STOPPED",), 30)
        self.assertEqual((q["WIN32_EXIT_CODE"], q["SERVICE_EXIT_CODE"]), (0, 0), q)

    def test_fatal_start_is_the_services_own_exit_code(self):
        self.start_service(self.db.conn_str(password="wrong"))
        q = wait_state(("STOPPED",), 60)
        self.assertEqual((q["WIN32_EXIT_CODE"], q["SERVICE_EXIT_CODE"]), (1066, 1), q)


if __name__ == "__main__":
    unittest.main()
