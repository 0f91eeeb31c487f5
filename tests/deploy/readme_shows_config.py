"""The README's deployment section must show examples/deploy/tavin-web.conf
exactly as it is (as a block indented by four spaces): that file is the one
the load-balancer test runs, so the README shows a tested configuration."""
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parents[2]
conf = (root / "examples" / "deploy" / "tavin-web.conf").read_text(encoding="utf-8")
readme = (root / "README.md").read_text(encoding="utf-8")
block = "".join("    " + line if line.strip() else "\n" for line in conf.splitlines(keepends=True))
if block not in readme:
    print("README.md does not show examples/deploy/tavin-web.conf as it is; "
          "copy the file, indented by four spaces, into the deployment section again")
    sys.exit(1)
print("README.md shows examples/deploy/tavin-web.conf as it is")
