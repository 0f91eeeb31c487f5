#!/usr/bin/env bash
# Runs the browser tests: checks for Node.js, npm and Chromium, installs
# playwright-core (the locked version) into a folder of the build tree, then
# starts run.js. Usage: run.sh BUILD_DIR [DEPS_DIR]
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

command -v node >/dev/null 2>&1 || skip "node is not installed (scripts/install-deps installs it)"
command -v npm >/dev/null 2>&1 || skip "npm is not installed (scripts/install-deps installs it)"
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
[ "$major" -ge 20 ] 2>/dev/null || skip "node $(node --version 2>/dev/null) is too old; playwright-core needs 20 or later"
[ -x "$chromium" ] || skip "$chromium is not installed (Debian package chromium)"

# Install when the lock file changed or nothing is installed yet. npm ci
# installs exactly what package-lock.json names; playwright-core downloads no
# browser. --prefer-offline takes the package from npm's cache when it is
# there (the lock file pins its checksum) and asks the registry otherwise.
if [ ! -f "$deps/node_modules/playwright-core/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$deps/package-lock.json"; then
  mkdir -p "$deps" || exit 1
  rm -rf "$deps/node_modules"
  cp "$here/package.json" "$here/package-lock.json" "$deps/" || exit 1
  if ! (cd "$deps" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error) >"$deps/npm-ci.log" 2>&1; then
    cat "$deps/npm-ci.log"
    rm -f "$deps/package-lock.json"
    skip "npm ci could not install playwright-core (see above)"
  fi
fi

export TAVIN_BUILD="$build" TAVIN_BROWSER_DEPS="$deps" CHROMIUM="$chromium"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
exec node "$here/run.js"
