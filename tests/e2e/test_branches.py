"""The branch lookup against the development database."""
import json
import os
import unittest

from harness import DevDb, Server, get

FIXTURE = os.path.join(os.path.dirname(__file__), "fixtures", "site.sql")


class BranchesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = DevDb(FIXTURE).start()
        try:
            cls.server = Server({"CONN_STR": cls.db.conn_str(), "SESSION_HASH_KEY": "test-key"}).start()
        except Exception:
            cls.db.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.db.cleanup()

    def test_listing_is_exact_json(self):
        before = len(self.server.log_lines())
        a = get("/api/branches?pr_code=40")
        self.assertEqual(a.status, 200)
        self.assertEqual(a.header("Content-Type"), "application/json")
        expected = (
            '[{"PR_CODE":"40","BR_NAME":"สาขาขอนแก่น","ADDRESS":"123 ถนนมิตรภาพ อ.เมือง จ.ขอนแก่น",'
            '"MOBILE":"043-123456","GPS_N":"16.4322","GPS_E":"102.8236"},'
            '{"PR_CODE":"40","BR_NAME":"A\\u0026B \\u003cShop\\u003e \\"Quote\\" \'single\'",'
            '"ADDRESS":"Line1\\nLine2\\tTab","MOBILE":"043-000001","GPS_N":"16.1","GPS_E":"102.1"},'
            '{"PR_CODE":"40","BR_NAME":"Sep\\u2028X","ADDRESS":"Addr","MOBILE":"043-000002",'
            '"GPS_N":"16.2","GPS_E":"102.2"}]')
        self.assertEqual(a.text(), expected)
        json.loads(a.text())
        lines = self.server.log_lines()[before:]
        self.assertEqual(lines, ["Fetched 3 branches for prCode 40", "Sending JSON: " + expected])

    def test_codes(self):
        cases = [
            ("/api/branches?pr_code=99", 200, "null"),
            ("/api/branches?pr_code=13&pr_code=30", 200, None),
            ("/api/branches", 400, "pr_code is required\n"),
            ("/api/branches?pr_code=", 400, "pr_code is required\n"),
            ("/api/branches?other=1", 400, "pr_code is required\n"),
        ]
        for path, status, body in cases:
            a = get(path)
            self.assertEqual(a.status, status, path)
            if body is not None:
                self.assertEqual(a.text(), body, path)
        self.assertIn("สาขาปทุมธานี", get("/api/branches?pr_code=13&pr_code=30").text())
        # The body never counts, whatever the method.
        a = get("/api/branches", method="POST", body="pr_code=40",
                headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(a.status, 400)

    def test_outage_and_recovery(self):
        self.db.stop()
        try:
            a = get("/api/branches?pr_code=40")
            self.assertEqual(a.status, 500)
            self.assertTrue(a.text().startswith("mssql: ") or "connection" in a.text(), a.text())
            self.assertTrue(any(l.startswith("Error fetching branches for prCode 40: ")
                                for l in self.server.log_lines()))
        finally:
            self.db.restart()
        self.assertEqual(get("/api/branches?pr_code=13").status, 200)
        self.assertIsNone(self.server.proc.poll())


if __name__ == "__main__":
    unittest.main()
