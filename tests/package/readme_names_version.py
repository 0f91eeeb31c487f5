"""The README names the Debian package by the version CMake's project
declares, and by no other: the version is written in one place only.
Usage: readme_names_version.py VERSION"""
import pathlib
import re
import sys

version = sys.argv[1]
readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
named = set(re.findall(r"tavin-web_(\d[^_\s]*)_", readme))
if named != {version}:
    print("README.md names the package as version %s; CMakeLists.txt says %s"
          % (", ".join(sorted(named)) or "(none)", version))
    sys.exit(1)
print("README.md names the package tavin-web_%s" % version)
