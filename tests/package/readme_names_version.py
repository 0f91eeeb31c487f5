"""The README names the Debian package and the Windows zip by the version
CMake's project declares, and by no other: the version is written in one
place only.
Usage: readme_names_version.py VERSION"""
import pathlib
import re
import sys

version = sys.argv[1]
readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
for kind, pattern in (("the package", r"tavin-web_(\d[^_\s]*)_"),
                      ("the Windows zip", r"tavin-web-(\d[^-\s]*)-windows-x64\.zip")):
    named = set(re.findall(pattern, readme))
    if named != {version}:
        print("README.md names %s as version %s; CMakeLists.txt says %s"
              % (kind, ", ".join(sorted(named)) or "(none)", version))
        sys.exit(1)
print("README.md names the package and the Windows zip by version %s" % version)
