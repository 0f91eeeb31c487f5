#!/usr/bin/env bash
# Runs the browser tests: checks for Node.js, npm and Chromium, installs
# playwright-core (the locked version) into a folder of the build tree (see
# playwright.sh), then starts run.js. Usage: run.sh BUILD_DIR [DEPS_DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing or cannot
# start; the reason is printed).
set -u
SKIP=77
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-${TAVIN_BUILD:-$here/../../build}}" && pwd) || exit 1
deps=${2:-$build/tests/browser/npm}
chromium=${CHROMIUM:-/usr/bin/chromium}

skip() {
  echo "SKIP: $*"
  exit "$SKIP"
}

. "$here/playwright.sh"
playwright_check "$chromium"
playwright_install "$deps"

export TAVIN_BUILD="$build" TAVIN_BROWSER_DEPS="$deps" CHROMIUM="$chromium"
exec node "$here/run.js"
