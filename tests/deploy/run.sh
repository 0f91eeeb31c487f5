#!/usr/bin/env bash
# Runs the load-balancer test: checks for the tools it needs and that this
# machine can make network namespaces joined by veth pairs, installs
# playwright-core (see ../browser/playwright.sh), then starts run.js in a
# network namespace of its own, so that nginx, the database and the browser
# are out of reach of anything else on the machine and vanish with the test.
# Usage: run.sh BUILD_DIR [DEPS_DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing or the
# machine cannot make namespaces; the reason is printed).
set -u
SKIP=77
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-${TAVIN_BUILD:-$here/../../build}}" && pwd) || exit 1
deps=${2:-$build/tests/deploy/npm}
chromium=${CHROMIUM:-/usr/bin/chromium}
PATH=$PATH:/usr/sbin:/sbin

skip() {
  echo "SKIP: $*"
  exit "$SKIP"
}

for tool in nginx openssl ip ss unshare nsenter setpriv tsql python3; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps installs it)"
done
if ! out=$(unshare --net -- ip link add tavin-probe0 type veth peer name tavin-probe1 2>&1); then
  skip "this machine cannot make a network namespace with a veth pair (root or CAP_SYS_ADMIN and the veth driver are needed): $out"
fi

. "$here/../browser/playwright.sh"
playwright_check "$chromium"
playwright_install "$deps"

export TAVIN_BUILD="$build" TAVIN_BROWSER_DEPS="$deps" CHROMIUM="$chromium" TAVIN_SOURCE="$(cd "$here/../.." && pwd)"
exec unshare --net -- sh -c 'ip link set lo up && exec node "$0"' "$here/run.js"
