"""The Windows zip as an operator meets it: unzipped into a folder whose name
is Thai and holds a space, the server started from there under Wine (the
working folder is the unzipped example site, as the zip's README says)
against devdb, a sign-in and a back-office page; each program's version
resource as Explorer reads it; the contents the README lists; the same zip
from the same sources."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import DevDb, Server, get  # noqa: E402

VERSION = os.environ["TAVIN_VERSION"]
# Thai letters have no place in the code page of an English or European
# Windows: a program that takes its folder through the narrow (ANSI) calls
# gets question marks instead. The space is the other classic.
FOLDER = "ทดสอบ เว็บ"


def build_zip(out_dir):
    args = [sys.executable, "-B", str(ROOT / "scripts" / "package-windows"), VERSION,
            os.environ["TAVIN_SERVER_EXE"], os.environ["TAVIN_SITECHECK_EXE"], out_dir, os.environ["TAVIN_STRIP"]]
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()


def readme_lists(readme):
    """The names of the README's "What is in the zip" block, folders with
    their trailing backslash."""
    block = readme.split("What is in the zip", 1)[1].lstrip("\r\n")
    names = []
    for line in block.splitlines():
        if not line.startswith("    "):
            break
        names.append(line.split()[0])
    return names


def version_resource(exe):
    """The version resource of a program, decompiled by binutils' windres
    (a reader independent of the .rc it was made from): the fixed numbers,
    the string table's key and values, and the translation Explorer uses to
    pick that table."""
    rc = subprocess.run([os.environ["TAVIN_WINDRES"], "-i", exe, "-O", "rc"],
                        check=True, capture_output=True, text=True).stdout
    fixed = {k: tuple(int(n) for n in v.split(","))
             for k, v in re.findall(r"^\s*(FILEVERSION|PRODUCTVERSION)\s+([\d\s,]+?)\s*$", rc, re.M)}
    tables = re.findall(r'BLOCK "([0-9A-Fa-f]{8})"', rc)
    strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    translation = re.search(r'VALUE "Translation", (0x[0-9A-Fa-f]+|\d+), (0x[0-9A-Fa-f]+|\d+)', rc)
    if translation:
        translation = "%04x%04x" % (int(translation.group(1), 0), int(translation.group(2), 0))
    return fixed, tables, strings, translation


class WindowsZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavin-winzip-test-")
        cls.zip = build_zip(os.path.join(cls.work, "out"))
        cls.folder = os.path.join(cls.work, FOLDER)
        with zipfile.ZipFile(cls.zip) as z:
            cls.names = z.namelist()
            z.extractall(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_named_by_version_and_the_same_from_the_same_sources(self):
        self.assertEqual(os.path.basename(self.zip), "tavin-web-%s-windows-x64.zip" % VERSION)
        again = build_zip(os.path.join(self.work, "again"))
        self.assertEqual(pathlib.Path(again).read_bytes(), pathlib.Path(self.zip).read_bytes())

    def test_holds_what_its_readme_lists(self):
        raw = pathlib.Path(self.folder, "README.txt").read_bytes()
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"), "README.txt has Windows line ends throughout")
        readme = raw.decode("utf-8")
        top = []
        for name in self.names:
            first, sep, _ = name.partition("/")
            entry = first + ("\\" if sep else "")
            if entry not in top:
                top.append(entry)
        self.assertEqual(sorted(top), sorted(readme_lists(readme)))
        site = ROOT / "examples" / "site"
        self.assertEqual(sorted(n[len("example-site/"):] for n in self.names if n.startswith("example-site/")),
                         sorted(p.relative_to(site).as_posix() for p in site.rglob("*") if p.is_file()))

    def test_programs_carry_the_project_version(self):
        numbers = tuple(int(n) for n in VERSION.split(".")) + (0,) * (4 - len(VERSION.split(".")))
        for program in ("tavin-web", "tavin-sitecheck"):
            with self.subTest(program=program):
                fixed, tables, strings, translation = version_resource(os.path.join(self.folder, program + ".exe"))
                self.assertEqual(fixed, {"FILEVERSION": numbers, "PRODUCTVERSION": numbers})
                self.assertEqual({k: strings.get(k) for k in
                                  ("ProductName", "CompanyName", "FileVersion", "ProductVersion", "OriginalFilename")},
                                 {"ProductName": os.environ["TAVIN_PRODUCT"], "CompanyName": os.environ["TAVIN_COMPANY"],
                                  "FileVersion": VERSION, "ProductVersion": VERSION,
                                  "OriginalFilename": program + ".exe"})
                self.assertTrue(strings.get("FileDescription"))
                # Explorer shows the string table the translation names.
                self.assertEqual([t.lower() for t in tables], [translation])

    def test_programs_ask_for_the_utf8_code_page(self):
        # The manifest is kept as it was written, in the resources.
        want = (b'<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8'
                b'</activeCodePage>')
        for program in ("tavin-web", "tavin-sitecheck"):
            with self.subTest(program=program):
                exe = pathlib.Path(self.folder, program + ".exe").read_bytes()
                self.assertEqual(exe.count(want), 1)

    def test_serves_the_example_site_from_the_thai_folder(self):
        db = DevDb(str(ROOT / "tools" / "devdb" / "sample.sql")).start()
        site = os.path.join(self.folder, "example-site")
        server = Server({"CONN_STR": db.conn_str(), "SESSION_HASH_KEY": "windows-zip-test-key"}, site=site,
                        program=[os.environ["TAVIN_WINE_RUN"], os.path.join(self.folder, "tavin-web.exe")])
        try:
            server.start()
            signed_in = get("/login", method="POST", body="USER=somchai&PASS=somchai123",
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual((signed_in.status, signed_in.header("Location")), (303, "/quorval/main.html"))
            cookie = signed_in.header("Set-Cookie").split(";", 1)[0]
            page = get("/quorval/main.html", headers={"Cookie": cookie})
            self.assertEqual(page.status, 200, page.text())
            self.assertIn("สวัสดี คุณสมชาย", page.text())
            style = get("/assets/css/site.css")
            self.assertEqual((style.status, style.body),
                             (200, pathlib.Path(site, "assets", "css", "site.css").read_bytes()))
            self.assertIn("Server running at http://localhost:9902", server.stdout())
        finally:
            server.close()
            db.cleanup()


if __name__ == "__main__":
    unittest.main()
