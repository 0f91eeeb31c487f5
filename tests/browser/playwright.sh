# Sourced by the run.sh of every test that drives Chromium: checks for
# Node.js, npm and Chromium, and installs playwright-core (the version that
# package-lock.json here names) into a folder of the build tree. Each test
# gets its own folder so that tests running at once never install into the
# same one. The caller defines skip() (prints a reason, exits 77).

playwright_lock_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Usage: playwright_check CHROMIUM
playwright_check() {
  command -v node >/dev/null 2>&1 || skip "node is not installed (scripts/install-deps installs it)"
  command -v npm >/dev/null 2>&1 || skip "npm is not installed (scripts/install-deps installs it)"
  local major
  major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  [ "$major" -ge 20 ] 2>/dev/null || skip "node $(node --version 2>/dev/null) is too old; playwright-core needs 20 or later"
  [ -x "$1" ] || skip "$1 is not installed (Debian package chromium)"
}

# Usage: playwright_install DEPS_DIR
# Installs when the lock file changed or nothing is installed yet. npm ci
# installs exactly what package-lock.json names; playwright-core downloads no
# browser. --prefer-offline takes the package from npm's cache when it is
# there (the lock file pins its checksum) and asks the registry otherwise.
playwright_install() {
  local deps=$1
  if [ ! -f "$deps/node_modules/playwright-core/package.json" ] ||
     ! cmp -s "$playwright_lock_dir/package-lock.json" "$deps/package-lock.json"; then
    mkdir -p "$deps" || exit 1
    rm -rf "$deps/node_modules"
    cp "$playwright_lock_dir/package.json" "$playwright_lock_dir/package-lock.json" "$deps/" || exit 1
    if ! (cd "$deps" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error) >"$deps/npm-ci.log" 2>&1; then
      cat "$deps/npm-ci.log"
      rm -f "$deps/package-lock.json"
      skip "npm ci could not install playwright-core (see above)"
    fi
  fi
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
}
