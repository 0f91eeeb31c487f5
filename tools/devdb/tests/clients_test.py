#!/usr/bin/env python3
"""devdb against independent TDS clients: python3-tds (pytds), FreeTDS's
tsql, and FreeTDS's ODBC driver through unixODBC (devdb_odbc_probe).

Starts its own devdb on a free port over a fresh database made of the
sample data plus a small fixture, and stops it at the end.

    clients_test.py --devdb build/devdb --odbc-probe build/tests/devdb_odbc_probe \
                    --sample tools/devdb/sample.sql
"""
import argparse
import datetime
import decimal
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pytds

ARGS = None
PORT = None
PROC = None
TMP = None
USER, PASSWORD = "tavin", "dev-Secret1"

FIXTURE = """
CREATE TABLE TYPES (
  k INT PRIMARY KEY, i INT, big BIGINT, small SMALLINT, tiny TINYINT, b BIT, f FLOAT, r REAL,
  d DECIMAL(10,2), n NUMERIC(18,4), m MONEY, dt DATE, dtm DATETIME, dt2 DATETIME2,
  nv NVARCHAR(20), nc NCHAR(4), v VARCHAR(30), c CHAR(3), vb VARBINARY(8), vmax VARCHAR(MAX)
);
INSERT INTO TYPES VALUES (1, -42, 5000000000, -7, 200, 1, 0.1, 1.5, 12.5, -3.1416, 1234.5678,
  '2025-03-05', '2025-03-05 13:14:15.123', '2025-03-05 13:14:15.1234567',
  'ขอนแก่น ✓', 'ab', 'กาฬสินธุ์ & ''q''', 'x', X'00FF10', 'long');
INSERT INTO TYPES (k) VALUES (2);
"""

BRANCH_SQL = ("SELECT PR_CODE, BR_NAME, ADDRESS, MOBILE, gps_n, gps_e FROM TAVINDB.dbo.BRANCH "
              "WHERE PR_CODE = @p1 AND MOBILE IS NOT NULL AND gps_n IS NOT NULL AND gps_e IS NOT NULL "
              "AND ADDRESS IS NOT NULL")
PROV_SQL = ("SELECT PR_CODE, PR_NAME FROM TAVINDB.dbo.PROV WHERE PR_CODE IN "
            "('13','30','31','32','36','39','40','41','42','44','46') ORDER BY PR_NAME")
EMP_SQL = ("SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK FROM TAVINDB.dbo.EMPLOYEE "
           "WHERE EM_STATUS = 'NM' AND (US_NAME = @p1 OR BARCODE = @p2) AND US_PASSWD = @p3")


def connect(**kw):
    opts = dict(server="127.0.0.1", port=PORT, user=USER, password=PASSWORD, database="CONFIG",
                autocommit=True, login_timeout=10)
    opts.update(kw)
    return pytds.connect(**opts)


def query(sql, params=None, **kw):
    with connect(**kw) as conn:
        with conn.cursor() as cur:
            cur.execute(sql, params)
            return [list(r) for r in cur.fetchall()] if cur.description else None


def executesql(cur, sql, *values):
    """The application's form: sp_executesql with @p1.. as NVARCHAR, by name."""
    decl = ", ".join("@p%d nvarchar(4000)" % (k + 1) for k in range(len(values)))
    args = "".join(", @p%d = N'%s'" % (k + 1, v.replace("'", "''")) for k, v in enumerate(values))
    cur.execute("EXEC sp_executesql N'%s', N'%s'%s" % (sql.replace("'", "''"), decl, args))
    return [list(r) for r in cur.fetchall()]


def app_params(sql):
    """pytds uses %s placeholders; it then sends them as @P1.. through sp_executesql."""
    return re.sub(r"@p\d", "%s", sql)


# ---------------------------------------------------------------- raw TDS

def packet(ptype, payload, status=1):
    return struct.pack(">BBHHBB", ptype, status, len(payload) + 8, 0, 1, 0) + payload


def prelogin():
    opts = [(0, b"\x0b\x00\x00\x00\x00\x00"), (1, b"\x02")]
    head, data = b"", b""
    off = len(opts) * 5 + 1
    for tok, d in opts:
        head += struct.pack(">BHH", tok, off + len(data), len(d))
        data += d
    return packet(0x12, head + b"\xff" + data)


def login7(user, password, db="CONFIG"):
    def scramble(b):
        return bytes((((x << 4) & 0xF0) | (x >> 4)) ^ 0xA5 for x in b)
    fields = ["raw", user, password, "raw-test", "srv", "", "lib", "", db]
    table, data = b"", b""
    for k, f in enumerate(fields):
        enc = f.encode("utf-16-le")
        if k == 2:
            enc = scramble(enc)
        table += struct.pack("<HH", 94 + len(data), len(f))
        data += enc
    table += b"\0" * 6 + b"\0" * 16
    fixed = struct.pack("<IIIIII", 94 + len(data), 0x74000004, 4096, 0, 0, 0) + b"\0" * 12
    return packet(0x10, fixed + table + data)


def read_reply(sock):
    """Reads one whole reply; None when the server closed the connection."""
    body = b""
    while True:
        head = b""
        while len(head) < 8:
            chunk = sock.recv(8 - len(head))
            if not chunk:
                return None
            head += chunk
        length = struct.unpack(">H", head[2:4])[0]
        need = length - 8
        while need > 0:
            chunk = sock.recv(need)
            if not chunk:
                return None
            body += chunk
            need -= len(chunk)
        if head[1] & 1:
            return body


def raw_session():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.sendall(prelogin())
    assert read_reply(s) is not None
    s.sendall(login7(USER, PASSWORD))
    reply = read_reply(s)
    assert reply is not None and b"\xad" in reply, reply
    return s


def all_headers():
    return struct.pack("<IIHQI", 22, 18, 2, 0, 1)


# ---------------------------------------------------------------- tests

class PyTds(unittest.TestCase):
    def test_types_values_and_nulls(self):
        rows = query("SELECT i, big, small, tiny, b, f, r, d, n, m, dt, dtm, dt2, nv, nc, v, c, vb, vmax "
                     "FROM TAVINDB.dbo.TYPES ORDER BY k")
        r = rows[0]
        self.assertEqual(r[:5], [-42, 5000000000, -7, 200, True])
        self.assertAlmostEqual(r[5], 0.1)
        self.assertEqual(r[6], 1.5)
        self.assertEqual(r[7:10], [decimal.Decimal("12.50"), decimal.Decimal("-3.1416"), decimal.Decimal("1234.5678")])
        self.assertEqual(r[10], datetime.date(2025, 3, 5))
        self.assertEqual(r[11], datetime.datetime(2025, 3, 5, 13, 14, 15, 123000))
        self.assertEqual(r[12].replace(microsecond=0), datetime.datetime(2025, 3, 5, 13, 14, 15))
        self.assertEqual(r[13:17], ["ขอนแก่น ✓", "ab  ", "กาฬสินธุ์ & 'q'", "x  "])
        self.assertEqual(bytes(r[17]), b"\x00\xff\x10")
        self.assertEqual(r[18], "long")
        self.assertEqual(rows[1], [None] * 19)

    def test_column_types_on_the_wire(self):
        with connect() as conn, conn.cursor() as cur:
            cur.execute("SELECT i, v, nv, d FROM dbo.TYPES WHERE k = 1")
            codes = [c[1] for c in cur.description]
            # INT (sent as INTN), BIGVARCHAR (code page 874), NVARCHAR, DECIMALN
            self.assertEqual(codes, [56, 167, 231, 106])
            self.assertEqual(cur.description[3][4:6], (10, 2))

    def test_thai_text_goes_in_code_page_874(self):
        # A VARCHAR value compared against an NVARCHAR parameter, both ways.
        rows = query(app_params(BRANCH_SQL), ("46",))
        names = sorted(r[1] for r in rows)
        self.assertEqual(names, ["สาขากาฬสินธุ์", "สาขายางตลาด"])

    def test_branch_statement_skips_rows_with_nulls(self):
        with connect() as conn, conn.cursor() as cur:
            rows = executesql(cur, BRANCH_SQL, "40")
        # Khon Kaen: six branches, one without MOBILE; the one without a name stays (NULL BR_NAME).
        self.assertEqual(len(rows), 5)
        self.assertIn(None, [r[1] for r in rows])
        self.assertIn("สาขามข. & หลังมอ", [r[1] for r in rows])
        self.assertEqual([r for r in rows if r[1] == "สาขาขอนแก่น (สำนักงานใหญ่)"][0][4:],
                         [decimal.Decimal("16.432200"), decimal.Decimal("102.823600")])
        self.assertEqual(query(app_params(BRANCH_SQL), ("99",)), [])

    def test_provinces_in_thai_order(self):
        rows = query(PROV_SQL)
        # Thai dictionary order: เลย files under ล, after ม.
        self.assertEqual([r[0] for r in rows], ["46", "40", "36", "30", "31", "13", "44", "42", "32", "39", "41"])
        self.assertEqual(dict(rows)["40"], "ขอนแก่น")

    def test_employee_statement(self):
        with connect() as conn, conn.cursor() as cur:
            self.assertEqual(executesql(cur, EMP_SQL, "somchai", "somchai", "somchai123"),
                             [[1001, "somchai", "8850001000011", "somchai123", "นาย", "สมชาย", "ใจดี", "ชาย"]])
            self.assertEqual(executesql(cur, EMP_SQL, "8850001000028", "8850001000028", "malee2024")[0][1], "malee")
            # The sample's text columns compare without regard to case, like Thai_CI_AS.
            self.assertEqual(executesql(cur, EMP_SQL, "SOMCHAI", "SOMCHAI", "somchai123")[0][1], "somchai")
            self.assertEqual(executesql(cur, EMP_SQL, "prasit", "prasit", "prasit123"), [])  # not active
            self.assertEqual(executesql(cur, EMP_SQL, "somchai", "somchai", "wrong"), [])
            self.assertIsNone(executesql(cur, EMP_SQL, "wichai", "wichai", "wichai99")[0][7])  # NULL NICK
            self.assertEqual(len(executesql(cur, EMP_SQL, "jintana", "jintana", "jin'tana")), 1)

    def test_positional_sp_executesql_parameters(self):
        with connect() as conn, conn.cursor() as cur:
            cur.execute("EXEC sp_executesql N'SELECT @p2 + @p1', N'@p1 int, @p2 int', 40, 2")
            self.assertEqual([list(r) for r in cur.fetchall()], [[42]])

    def test_errors_in_sql_server_words(self):
        cases = [
            ("SELECT * FROM TAVINDB.dbo.NOPE", 208, "Invalid object name 'TAVINDB.dbo.NOPE'."),
            ("SELECT NOPE FROM dbo.PROV", 207, "Invalid column name 'NOPE'."),
            ("SELEKT 1", 102, "Incorrect syntax near 'SELEKT'."),
            ("EXEC no_such_proc 1", 2812, "Could not find stored procedure 'no_such_proc'."),
            ("SELECT @x", 137, 'Must declare the scalar variable "@x".'),
        ]
        with connect() as conn, conn.cursor() as cur:
            for sql, number, message in cases:
                with self.subTest(sql=sql):
                    with self.assertRaises(pytds.Error) as cm:
                        cur.execute(sql)
                    self.assertEqual(cm.exception.number, number)
                    self.assertIn(message, str(cm.exception))
            cur.execute("SELECT 1")  # the connection is still good
            self.assertEqual([list(r) for r in cur.fetchall()], [[1]])

    def test_login_refused(self):
        with self.assertRaises(pytds.Error) as cm:
            connect(password="wrong")
        self.assertEqual(cm.exception.number, 18456)
        self.assertIn("Login failed for user '%s'." % USER, str(cm.exception))

    def test_transactions_with_autocommit_off(self):
        with connect(autocommit=False) as conn, conn.cursor() as cur:
            cur.execute("CREATE TABLE IF NOT EXISTS TX (a INT)")
            conn.commit()
            cur.execute("INSERT INTO TX VALUES (1)")
            conn.rollback()
            cur.execute("INSERT INTO TX VALUES (2)")
            conn.commit()
            cur.execute("SELECT a FROM TX")
            self.assertEqual([list(r) for r in cur.fetchall()], [[2]])

    def test_many_connections_at_once(self):
        errors = []

        def work(k):
            try:
                for _ in range(5):
                    assert query("SELECT %d AS k, COUNT(*) FROM dbo.BRANCH" % k) == [[k, 38]]
            except Exception as e:  # noqa: BLE001
                errors.append(e)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])


class Faults(unittest.TestCase):
    def tearDown(self):
        query("EXEC devdb_control 'reset'")

    def test_delay_and_attention(self):
        with connect() as conn, conn.cursor() as cur:
            cur.execute("EXEC devdb_control 'delay 400'")
            start = time.monotonic()
            cur.execute("SELECT 1")
            self.assertEqual([list(r) for r in cur.fetchall()], [[1]])
            self.assertGreaterEqual(time.monotonic() - start, 0.4)
            cur.execute("EXEC devdb_control 'delay 5000'")
        # A client that gives up sends ATTENTION; devdb acknowledges it and
        # the connection carries on.
        with connect(timeout=1) as conn, conn.cursor() as cur:
            with self.assertRaises((pytds.Error, socket.timeout)):  # pytds sends ATTENTION, then raises
                cur.execute("SELECT 2")
            cur.execute("EXEC devdb_control 'delay 0'")
            cur.execute("SELECT 3")
            self.assertEqual([list(r) for r in cur.fetchall()], [[3]])

    def test_kill_connections(self):
        victim = connect()
        killer = connect()
        try:
            vcur, kcur = victim.cursor(), killer.cursor()
            vcur.execute("SELECT 1")
            vcur.fetchall()
            kcur.execute("EXEC devdb_control 'kill-connections'")
            with self.assertRaises(Exception):
                vcur.execute("SELECT 1")
                vcur.fetchall()
            kcur.execute("SELECT 2")  # the caller keeps its connection
            self.assertEqual([list(r) for r in kcur.fetchall()], [[2]])
        finally:
            for c in (victim, killer):
                try:
                    c.close()
                except Exception:  # noqa: BLE001
                    pass

    def test_refuse_logins(self):
        with connect() as ctl, ctl.cursor() as cur:
            cur.execute("EXEC devdb_control 'refuse-logins on'")
            with self.assertRaises(pytds.Error) as cm:
                connect()
            self.assertEqual(cm.exception.number, 18456)
            cur.execute("EXEC devdb_control 'refuse-logins off'")
        self.assertEqual(query("SELECT 1"), [[1]])

    def test_unknown_command(self):
        with self.assertRaises(pytds.Error) as cm:
            query("EXEC devdb_control 'explode'")
        self.assertIn("unknown command", str(cm.exception))


class Robustness(unittest.TestCase):
    def assert_alive(self):
        self.assertEqual(query("SELECT 1"), [[1]])

    def test_garbage_before_login(self):
        cases = [
            b"\x00" * 3,                                    # shorter than a header
            b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",           # not TDS at all
            packet(0x12, b"")[:4] + b"\x00\x03\x00\x00",    # length below the header
            struct.pack(">BBHHBB", 0x12, 1, 0xFFFF, 0, 1, 0) + b"x" * 10,  # body cut short
            packet(0x12, b"\x01\x00\x40\x00\x01\xff"),      # PRELOGIN option outside the message
            packet(0x12, b"\x01\x00\x05"),                  # PRELOGIN cut inside the table
            prelogin() + packet(0x10, b"\x10\x00\x00\x00" + b"\x00" * 12),   # LOGIN7 truncated
            prelogin() + packet(0x10, login7(USER, PASSWORD)[8:][:60] + b"\xff" * 40),  # bad offsets
            packet(0x01, "SELECT 1".encode("utf-16-le")),   # a query before logging in
            packet(0x12, b"x" * 30000, status=0) * 3,       # an endless PRELOGIN (over 64 KiB)
        ]
        for data in cases:
            with self.subTest(data=data[:24]):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
                try:
                    s.sendall(data)
                    s.shutdown(socket.SHUT_WR)
                    while s.recv(65536):
                        pass
                except OSError:
                    pass
                finally:
                    s.close()
                self.assert_alive()

    def test_malformed_requests_after_login(self):
        s = raw_session()
        try:
            # An RPC whose parameter is cut short: an error answer, the connection stays.
            rpc = all_headers() + struct.pack("<HHH", 0xFFFF, 10, 0) + b"\x00\x00\xe7\x40\x1f" + b"\x1e\x04"
            s.sendall(packet(0x03, rpc))
            reply = read_reply(s)
            self.assertIsNotNone(reply)
            self.assertEqual(reply[0], 0xAA)  # ERROR token
            # An RPC naming an unknown type code.
            rpc = all_headers() + struct.pack("<HHH", 0xFFFF, 10, 0) + b"\x00\x00\xf9\x00"
            s.sendall(packet(0x03, rpc))
            self.assertEqual(read_reply(s)[0], 0xAA)
            # A well-formed batch still works on the same connection.
            s.sendall(packet(0x01, all_headers() + "SELECT 7".encode("utf-16-le")))
            self.assertEqual(read_reply(s)[0], 0x81)  # COLMETADATA
            # A packet length below the header size ends this connection only.
            s.sendall(b"\x01\x01\x00\x02\x00\x00\x01\x00")
            self.assertIsNone(read_reply(s))
        finally:
            s.close()
        self.assert_alive()

    def test_batch_split_over_packets(self):
        s = raw_session()
        try:
            body = all_headers() + ("SELECT '" + "x" * 6000 + "' AS s").encode("utf-16-le")
            s.sendall(packet(0x01, body[:3000], status=0) + packet(0x01, body[3000:9000], status=0) +
                      packet(0x01, body[9000:]))
            reply = read_reply(s)
            self.assertEqual(reply[0], 0x81)
            self.assertIn(("x" * 100).encode("utf-16-le"), reply)
        finally:
            s.close()


class FreeTds(unittest.TestCase):
    def tsql(self, sql, password=PASSWORD):
        tsql = shutil.which("tsql")
        if not tsql:
            self.skipTest("tsql (freetds-bin) is not installed")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        p = subprocess.run([tsql, "-H", "127.0.0.1", "-p", str(PORT), "-U", USER, "-P", password, "-D", "CONFIG"],
                           input=sql + "\ngo\nexit\n", capture_output=True, text=True, timeout=60, env=env)
        return p.stdout + p.stderr

    def test_tsql_query(self):
        out = self.tsql(PROV_SQL)
        self.assertIn("(11 rows affected)", out)
        self.assertIn("40\tขอนแก่น", out)
        out = self.tsql("SELECT i, d, v FROM dbo.TYPES WHERE k = 1")
        self.assertIn("-42\t12.50\tกาฬสินธุ์ & 'q'", out)

    def test_tsql_errors_and_refused_login(self):
        self.assertIn("Invalid object name 'TAVINDB.dbo.NOPE'.", self.tsql("SELECT * FROM TAVINDB.dbo.NOPE"))
        self.assertIn("Login failed for user '%s'." % USER, self.tsql("SELECT 1", password="nope"))

    def odbc(self, *args):
        if not ARGS.odbc_probe:
            self.skipTest("the ODBC probe was not built (unixodbc-dev missing)")
        conn = ("DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=%d;UID=%s;PWD=%s;DATABASE=CONFIG;TDS_Version=7.4;"
                "ClientCharset=UTF-8" % (PORT, USER, PASSWORD))
        argv = list(args)
        if argv and argv[0] == "--prepare":
            argv = ["--prepare", conn] + argv[1:]
        else:
            argv = [conn] + argv
        p = subprocess.run([ARGS.odbc_probe] + argv, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def test_odbc_parameterized_queries(self):
        odbc_branch = BRANCH_SQL.replace("@p1", "?")
        odbc_emp = re.sub(r"@p\d", "?", EMP_SQL)
        for mode in ([], ["--prepare"]):
            with self.subTest(mode=mode):
                rc, out, err = self.odbc(*mode, odbc_branch, "46")
                self.assertEqual(rc, 0, err)
                self.assertIn("46\tสาขากาฬสินธุ์\t3 ถ.กาฬสินธุ์", out)
                self.assertTrue(out.endswith("rows=2\n"), out)
                rc, out, err = self.odbc(*mode, odbc_emp, "8850001000011", "8850001000011", "somchai123")
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, "1001\tsomchai\t8850001000011\tsomchai123\tนาย\tสมชาย\tใจดี\tชาย\nrows=1\n")
        # The application's own spelling, @p1.. names through sp_executesql.
        rc, out, err = self.odbc("{call sp_executesql(?, ?, ?)}", PROV_SQL.replace("('13',", "(@p1,"),
                                 "@p1 nvarchar(4000)", "13")
        self.assertEqual(rc, 0, err)
        self.assertIn("rows=11", out)

    def test_odbc_errors(self):
        rc, out, err = self.odbc("SELECT * FROM TAVINDB.dbo.NOPE WHERE a = ?", "1")
        self.assertEqual(rc, 1)
        self.assertIn("Invalid object name 'TAVINDB.dbo.NOPE'.", err)


def main():
    global ARGS, PORT, PROC, TMP
    ap = argparse.ArgumentParser()
    ap.add_argument("--devdb", required=True)
    ap.add_argument("--odbc-probe", default="")
    ap.add_argument("--sample", required=True)
    ARGS, rest = ap.parse_known_args()
    TMP = tempfile.mkdtemp(prefix="devdb-test-")
    init = os.path.join(TMP, "init.sql")
    with open(ARGS.sample, encoding="utf-8") as f, open(init, "w", encoding="utf-8") as out:
        out.write(f.read() + FIXTURE)
    PROC = subprocess.Popen([ARGS.devdb, "--db", os.path.join(TMP, "test.db"), "--port", "0",
                             "--login", "%s:%s" % (USER, PASSWORD), "--init", init],
                            stdout=subprocess.PIPE, stderr=open(os.path.join(TMP, "devdb.log"), "w"), text=True)
    line = PROC.stdout.readline()
    m = re.fullmatch(r"devdb listening on 127\.0\.0\.1:(\d+)\n", line)
    if not m:
        print("devdb did not start: %r" % line, file=sys.stderr)
        print(open(os.path.join(TMP, "devdb.log")).read(), file=sys.stderr)
        return 1
    PORT = int(m.group(1))
    try:
        prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        ok = prog.result.wasSuccessful()
        alive = PROC.poll() is None
        if not alive:
            print("devdb exited during the tests", file=sys.stderr)
        if not ok or not alive:
            print(open(os.path.join(TMP, "devdb.log")).read()[-4000:], file=sys.stderr)
        return 0 if ok and alive else 1
    finally:
        PROC.terminate()
        PROC.wait(timeout=10)
        shutil.rmtree(TMP, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
