#!/usr/bin/env bash
# The Debian package as an operator gets it: built from this build's
# programs, its metadata and contents, lintian, the unit as installed, and
# the installed server run from a scratch root against devdb with the
# installed example site, the way the unit runs it: as an unprivileged
# user, no new privileges, everything read-only but a private /tmp, with the
# unit's descriptor limit. Sign-in and a back-office page must work.
#
# Usage: run.sh BUILD_DIR VERSION [SITECHECK]
# Runs in a network namespace of its own (port 9902 is private to it).
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or namespaces missing).
set -u
SKIP=77
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd) || exit 1
version=$2
sitecheck=${3:-}
PATH=$PATH:/usr/sbin:/sbin

skip() { echo "SKIP: $*"; exit "$SKIP"; }
fail() { echo "FAIL: $*"; exit 1; }

if [[ -z "${TAVIN_PACKAGE_NETNS:-}" ]]; then
  for tool in dpkg-deb dpkg-shlibdeps odbcinst systemd-analyze curl unshare setpriv prlimit ip; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps installs it)"
  done
  unshare --net --mount true 2>/dev/null || skip "this machine cannot make network and mount namespaces (root is needed)"
  exec unshare --net -- env TAVIN_PACKAGE_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

# Under the build folder, not /tmp: the server's run mounts a private /tmp.
work=$build/tests/package/work
rm -rf "$work"
mkdir -p "$work"
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

deb=$(bash "$root/scripts/package-deb" "$version" "$build/tavin-web" "$work/out" $sitecheck) ||
  fail "scripts/package-deb failed"
[[ "$(basename "$deb")" == "tavin-web_${version}_$(dpkg --print-architecture).deb" ]] || fail "package named $deb"

# Metadata: the version of CMake's project, and a dependency on the package
# of every library the server links, and on the ODBC driver it loads.
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package) $(field Version)" == "tavin-web $version" ]] || fail "control: $(field Package) $(field Version)"
depends=$(field Depends)
depends_on() { tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$1"; }
needed=$(objdump -p "$build/tavin-web" | awk '$1 == "NEEDED" { print $2 }')
for lib in $needed; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|64bit/ { print $NF; exit }')
  [[ -n "$path" ]] || fail "$lib: not found by ldconfig"
  pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
  [[ -n "$pkg" ]] || pkg=$(dpkg -S "$path" | head -1 | cut -d: -f1)
  depends_on "$pkg" || fail "Depends does not name $pkg ($lib): $depends"
done
for pkg in tdsodbc adduser; do
  depends_on "$pkg" || fail "Depends does not name $pkg: $depends"
done
# No conffiles: the settings are made by postinst and never compared again.
! dpkg-deb --info "$deb" conffiles >/dev/null 2>&1 || fail "conffiles: $(dpkg-deb --info "$deb" conffiles)"

# The same sources give the same bytes.
again=$(bash "$root/scripts/package-deb" "$version" "$build/tavin-web" "$work/again" $sitecheck) ||
  fail "scripts/package-deb failed the second time"
cmp -s "$deb" "$again" || fail "two builds of the package differ: $(sha256sum "$deb" "$again")"

# Contents: the settings' template, not the settings; nothing goes to /srv
# (the operator's) or /etc (postinst makes the settings file).
contents=$(dpkg-deb --contents "$deb")
expect() { grep -Eq "$1" <<<"$contents" || fail "the package holds no $2"; }
expect '^-rw-r--r-- root/root .* \./usr/share/tavin-web/tavin-web\.env$' "settings template"
! grep -Eq ' \./etc/.+' <<<"$contents" || fail "the package puts files in /etc: $(grep ' ./etc/' <<<"$contents")"
expect '^-rwxr-xr-x root/root .* \./usr/bin/tavin-web$' "server"
expect '^-rw-r--r-- root/root .* \./lib/systemd/system/tavin-web\.service$' "unit"
expect '^-rw-r--r-- root/root .* \./lib/systemd/system/tavin-web\.socket$' "socket unit"
expect '^-rw-r--r-- root/root .* \./usr/share/doc/tavin-web/README$' "README of the installed layout"
expect '\./usr/share/tavin-web/example-site/quorval/index\.html$' "example site"
if [[ -n "$sitecheck" ]]; then expect '^-rwxr-xr-x root/root .* \./usr/bin/tavin-sitecheck$' "site checker"; fi
! grep -Eq ' \./srv/' <<<"$contents" || fail "the package puts files in /srv"

# lintian, where installed: errors and warnings are faults, except the
# missing manual page (the README is the manual).
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning --tag-display-limit 0 --suppress-tags no-manual-page "$deb" 2>&1 |
    grep -v 'running with root privileges'
  ((PIPESTATUS[0] == 0)) || fail "lintian"
else
  echo "lintian is not installed: not run"
fi

# The unit as installed: systemd's own check, which wants the program where
# ExecStart names it (the installed /usr/bin laid over the machine's, in a
# mount namespace of the check's own) and says every key it does not know.
# It opens no environment file, so the files the unit names are checked
# here: a comment after EnvironmentFile= would be part of the file name.
scratch=$work/root
dpkg -x "$deb" "$scratch"
unit=$scratch/lib/systemd/system/tavin-web.service
out=$(unshare --mount -- sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr/bin:/usr/bin" /usr/bin &&
        exec systemd-analyze verify "$2" "$3"' sh "$scratch" "$unit" "${unit%.service}.socket" 2>&1) ||
  fail "systemd-analyze verify: $out"
[[ -z "$out" ]] || fail "systemd-analyze verify says: $out"
setting() { sed -n "s/^$1=//p" "$unit"; }
path=$(setting ExecStart)
[[ -f "$scratch/$path" ]] || fail "ExecStart=$path: no such file in the package"
[[ "$(setting EnvironmentFile)" == /etc/tavin-web/tavin-web.env ]] ||
  fail "EnvironmentFile=$(setting EnvironmentFile): postinst makes /etc/tavin-web/tavin-web.env"
[[ "$(setting User)" == tavin-web && "$(setting WorkingDirectory)" == /srv/tavin-web/site ]] ||
  fail "User=$(setting User) WorkingDirectory=$(setting WorkingDirectory)"

# devdb with the sample data.
db_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
"$build/devdb" --db "$work/sample.db" --init "$root/tools/devdb/sample.sql" --host 127.0.0.1 --port 0 \
  --login "tavin:$db_password" >"$work/devdb.out" 2>"$work/devdb.log" &
pids+=($!)
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*:\([0-9][0-9]*\)[[:space:]]*$/\1/p' "$work/devdb.out" | head -1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "${port:-}" ]] || fail "devdb did not start: $(cat "$work/devdb.log")"

# The settings file filled in as an operator would, from the template, and
# read back the way a shell reads it (its quoting holds for systemd too).
env_file=$work/tavin-web.env
sed -e "s|^#CONN_STR=.*|CONN_STR='server=127.0.0.1;port=$port;user id=tavin;password=$db_password;database=CONFIG;encrypt=disable'|" \
    -e "s|^#SESSION_HASH_KEY=.*|SESSION_HASH_KEY=$(head -c 32 /dev/urandom | base64)|" \
    "$scratch/usr/share/tavin-web/tavin-web.env" >"$env_file"
settings=$(env -i bash -c 'set -a; . "$0"; printf "CONN_STR=%s\0SESSION_HASH_KEY=%s\0" "$CONN_STR" "$SESSION_HASH_KEY"' "$env_file" |
  tr '\0' '\n')
[[ "$settings" == *"user id=tavin;"* ]] || fail "the template's quoting loses the space in 'user id': $settings"

# The installed server, in the installed example site, as the unit runs it.
nofile=$(setting LimitNOFILE)
if ! prlimit --nofile="$nofile" true 2>/dev/null; then
  echo "this machine does not allow LimitNOFILE=$nofile (no CAP_SYS_RESOURCE): running with its hard limit"
  nofile=$(ulimit -Hn)
fi
mapfile -t server_env <<<"$settings"
unshare --mount -- bash -c '
  mount --make-rprivate / && mount -o remount,bind,ro / && mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
  cd "$1" || exit 1
  shift
  exec "$@"' bash "$scratch/usr/share/tavin-web/example-site" \
  prlimit --nofile="$nofile" -- setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs -- \
  env -i TZ=Asia/Bangkok "${server_env[@]}" "$scratch/usr/bin/tavin-web" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 1 100); do
  curl -s -o /dev/null http://127.0.0.1:9902/ && break
  sleep 0.1
done
curl -s -o /dev/null http://127.0.0.1:9902/ || fail "the installed server did not start: $(cat "$work/server.log")"
printf -v lines 'Successfully connected to SQL Server!\n\xE2\x9C\x85 Server running at http://localhost:9902\n'
[[ "$(cat "$work/server.out")"$'\n' == "$lines" ]] || fail "start-up lines: $(cat "$work/server.out")"

head=$(curl -s -o /dev/null -D - --data 'USER=somchai&PASS=somchai123' http://127.0.0.1:9902/login | tr -d '\r')
grep -q '^Location: /quorval/main.html$' <<<"$head" || fail "sign-in: $head"
cookie=$(sed -n 's/^Set-Cookie: \(tavin-session=[^;]*\);.*/\1/p' <<<"$head")
[[ -n "$cookie" ]] || fail "sign-in set no session cookie: $head"
page=$(curl -s -w '\n%{http_code}' -H "Cookie: $cookie" http://127.0.0.1:9902/quorval/main.html)
[[ "${page##*$'\n'}" == 200 && "$page" == *"สวัสดี คุณสมชาย"* ]] || fail "back-office page: $page"
# The log's clock is Bangkok's, from TZ=Asia/Bangkok (the machine's zone
# may be any other).
stamp=$(grep -m1 'Login attempt for user: somchai' "$work/server.log" | cut -c1-19)
logged=$(TZ=Asia/Bangkok date -d "${stamp//\//-}" +%s 2>/dev/null) || fail "log line: $stamp"
(( ${logged} - $(date +%s) < 120 && $(date +%s) - ${logged} < 120 )) ||
  fail "the log's time $stamp is not Bangkok's ($(TZ=Asia/Bangkok date '+%Y/%m/%d %H:%M:%S'))"

# Installing and upgrading with dpkg itself, in a mount namespace whose
# /etc, /usr, /var and /srv are this machine's under a scratch layer that
# goes with the namespace: the machine is left as it was. Three packages,
# made from the one built above: an old one that shipped the settings as a
# conffile (as 1.0.0 did), this one, and a later one whose template
# changed. No step may ask anything (stdin is closed), and the settings
# an operator wrote survive both upgrades byte for byte.
variant() {  # variant NAME VERSION [conffile] -> the path of a package
  local dir=$work/variant-$1
  dpkg-deb -R "$deb" "$dir" || fail "dpkg-deb -R"
  sed -i "s/^Version: .*/Version: $2/" "$dir/DEBIAN/control"
  if [[ "${3:-}" == conffile ]]; then
    install -D -m 0600 "$dir/usr/share/tavin-web/tavin-web.env" "$dir/etc/tavin-web/tavin-web.env"
    echo /etc/tavin-web/tavin-web.env >"$dir/DEBIAN/conffiles"
  fi
  echo "# A comment the next release added." >>"$dir/usr/share/tavin-web/tavin-web.env"
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$work/$1.deb" >/dev/null || fail "dpkg-deb --build $1"
  echo "$work/$1.deb"
}
old_deb=$(variant old "0.9.0" conffile)
new_deb=$(variant new "$version.1")
layers=$work/layers
mkdir -p "$layers"
unshare --mount -- bash -s "$layers" "$old_deb" "$deb" "$new_deb" >"$work/dpkg.log" 2>&1 <<'INSTALL' ||
set -eu
layers=$1 old=$2 this=$3 new=$4
mount --make-rprivate /
mount -t tmpfs tmpfs "$layers"
for d in etc usr var srv; do
  mkdir -p "$layers/$d.up" "$layers/$d.work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$layers/$d.up,workdir=$layers/$d.work" "/$d"
done
export DEBIAN_FRONTEND=noninteractive
settings=/etc/tavin-web/tavin-web.env
step() { echo "== $*"; }
if dpkg -s tavin-web >/dev/null 2>&1; then dpkg --purge tavin-web >/dev/null; fi

step "a first installation says what to do next, makes the settings and /srv/tavin-web"
dpkg -i "$this" </dev/null >"$layers/first.out"
cat "$layers/first.out"
grep -q "Next steps" "$layers/first.out"
[ "$(stat -c '%a %U' "$settings")" = "600 root" ]
cmp /usr/share/tavin-web/tavin-web.env "$settings"
# The README's "try it" step, as printed.
cp -r /usr/share/tavin-web/example-site /srv/tavin-web/site
[ -f /srv/tavin-web/site/quorval/index.html ]
printf "CONN_STR='server=db'\nSESSION_HASH_KEY=written-by-the-operator\n" >"$settings"
cp -p "$settings" "$layers/written"

step "an upgrade whose template changed keeps the settings and asks nothing"
dpkg -i "$new" </dev/null >"$layers/upgrade.out"
cat "$layers/upgrade.out"
[ "$(dpkg-query -W -f='${Status} ${Version}' tavin-web)" = "install ok installed $(dpkg-deb -f "$new" Version)" ]
cmp "$layers/written" "$settings"
if grep -q "Next steps" "$layers/upgrade.out"; then echo "an upgrade printed the next steps"; exit 1; fi

step "from the release that shipped the settings as a conffile"
dpkg --purge tavin-web >/dev/null
[ ! -e "$settings" ]
dpkg -i "$old" </dev/null >/dev/null
cp -p "$layers/written" "$settings"
dpkg -i "$this" </dev/null
[ "$(dpkg-query -W -f='${Status}' tavin-web)" = "install ok installed" ]
cmp "$layers/written" "$settings"
[ "$(stat -c '%a %U' "$settings")" = "600 root" ]
dpkg -i "$new" </dev/null
cmp "$layers/written" "$settings"

step "a purge takes the settings"
dpkg --purge tavin-web >/dev/null
[ ! -e "$settings" ]
INSTALL
  fail "installing and upgrading with dpkg: $(cat "$work/dpkg.log")"

echo "package $(basename "$deb"): metadata, contents, the same bytes twice, unit, the installed server, installs and upgrades checked"
