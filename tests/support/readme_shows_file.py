"""The README must show each named file exactly as it is (as a block indented
by four spaces), so that what an operator copies from it is the file the
tests run: examples/deploy/tavin-web.conf (the load-balancer test) and
packaging/linux/tavin-web.service (the package test).
Usage: readme_shows_file.py PATH... (relative to the source tree)"""
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parents[2]
readme = (root / "README.md").read_text(encoding="utf-8")
failed = False
for name in sys.argv[1:]:
    text = (root / name).read_text(encoding="utf-8")
    block = "".join("    " + line if line.strip() else "\n" for line in text.splitlines(keepends=True))
    if block in readme:
        print("README.md shows %s as it is" % name)
    else:
        print("README.md does not show %s as it is; copy the file, indented by four spaces, "
              "into README.md again" % name)
        failed = True
sys.exit(1 if failed else 0)
