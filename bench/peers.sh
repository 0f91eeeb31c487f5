#!/usr/bin/env bash
# Server CPU per request of tavin-web against the same site as two other teams
# would write it, on this machine: Node (express, nunjucks, tedious;
# peers/app.js) and Flask (Jinja2, python3-tds, under gunicorn; peers/app.py).
# Every server runs pinned to core SERVER_CPU (0), devdb with the sample data
# too, wrk on CLIENT_CPU (1). Prints the ratio table: static 1 KiB, the
# signed-in page, /api/branches?pr_code=40 and the sign-in POST.
#
# Not part of the build or the tests: it installs what the peers need only
# when run (express, nunjucks and tedious from npm into a scratch folder;
# python3-flask and gunicorn from Debian when missing).
#
#   bash bench/peers.sh            # RUNS (3), DURATION (5 s), CONNS (64), BUILD (build-release)
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
PY=/usr/bin/python3

# What the peers need, fetched before the run moves into its own network
# namespace (which has no way out).
if [ -z "${PEERS_NODE:-}" ]; then
  echo "== what the peers need"
  if ! $PY -c 'import flask' 2>/dev/null || ! command -v gunicorn >/dev/null; then
    apt-get install -y -q python3-flask gunicorn >/dev/null
  fi
  PEERS_NODE=$(mktemp -d /tmp/tavin-peers-node.XXXXXX)
  export PEERS_NODE
  (cd "$PEERS_NODE" && npm install --silent --no-audit --no-fund express@4 nunjucks@3 tedious@18 >/dev/null)
fi
if [ -z "${BENCH_IN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env BENCH_IN_NETNS=1 unshare -n -- bash "$0" "$@"
fi
[ -z "${BENCH_IN_NETNS:-}" ] || ip link set lo up

export BUILD=${BUILD:-$ROOT/build-release}
# shellcheck source=lib.sh
source "$BENCH_DIR/lib.sh"
trap 'cleanup; rm -rf "$PEERS_NODE"' EXIT
RUNS=${RUNS:-3}
TICK=$(getconf CLK_TCK)
if [ ! -x "$BUILD/tavin-web" ] || [ ! -x "$BUILD/devdb" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTAVIN_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j 2 --target tavin-web devdb | tail -n 1
fi

site_with bench-1k.bin:1024
start_devdb "$BUILD/devdb"
KEY=peers-$RANDOM$RANDOM$RANDOM
FORM="USER=somchai&PASS=somchai123"
STATUS_LUA=$BENCH_DIR/lua/status.lua

# Each server on its port; PIDS_OF[name] lists the processes whose CPU is its work.
declare -A PORT_OF=([tavin-web]=9902 [node]=9931 [flask]=9932)
declare -A PIDS_OF
(cd "$SITE" && CONN_STR="$DB_CONN_STR" SESSION_HASH_KEY=$KEY exec taskset -c "$SERVER_CPU" "$BUILD/tavin-web" \
  >/dev/null 2>"$WORK/tavin.log") &
PIDS+=($!) PIDS_OF[tavin-web]=$!
wait_port 9902

# The peers' page: the page as tavin-web renders it, its user and date made
# template fields again (Jinja2 and nunjucks read the same syntax).
cookie=$(curl -s -o /dev/null -D - --data "$FORM" http://127.0.0.1:9902/login | tr -d '\r' |
  sed -n 's/^[Ss]et-[Cc]ookie: *\(tavin-session=[^;]*\).*/\1/p')
mkdir -p "$WORK/templates"
curl -s -H "Cookie: $cookie" http://127.0.0.1:9902/quorval/main.html | $PY -c '
import sys, datetime
page = sys.stdin.read()
if "{{" in page or "{%" in page: sys.exit("the page holds template syntax")
months = ["มกราคม", "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม", "มิถุนายน", "กรกฎาคม",
          "สิงหาคม", "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม"]
d = datetime.date.today()
for text, field in [("สมชาย ใจดี", "User.FullName"), ("somchai", "User.UserName"),
                    (f"{d.day} {months[d.month - 1]} {d.year + 543}", "CurrentDate")]:
    page = page.replace(text, "{{ " + field + " }}")
sys.stdout.write(page)' >"$WORK/templates/main.html"

peer_env=(SITE="$SITE" TEMPLATES="$WORK/templates" DB_HOST=127.0.0.1 DB_PORT="$DB_PORT" DB_USER=tavin
  DB_PASS="$DB_PASS" SESSION_KEY="$KEY")
env "${peer_env[@]}" NODE_ENV=production NODE_PATH="$PEERS_NODE/node_modules" PORT=9931 \
  taskset -c "$SERVER_CPU" node "$BENCH_DIR/peers/app.js" >/dev/null 2>&1 &
PIDS+=($!) PIDS_OF[node]=$!
(cd "$BENCH_DIR/peers" && exec env "${peer_env[@]}" taskset -c "$SERVER_CPU" /usr/bin/gunicorn -w 2 \
  -b 127.0.0.1:9932 app:app >/dev/null 2>"$WORK/gunicorn.log") &
PIDS+=($!)
for port in 9931 9932; do  # the peers may take a while to start on a busy core
  for _ in 1 2 3; do wait_port $port 2>/dev/null && break; done
  wait_port $port || { tail -n 5 "$WORK/gunicorn.log" >&2; exit 1; }
done
sleep 2  # gunicorn's workers
PIDS_OF[flask]="${PIDS[-1]} $(cat /proc/"${PIDS[-1]}"/task/*/children)"

cpu_of() { local s=0 p; for p in $1; do s=$((s + $(cpu_ticks "$p"))); done; echo $s; }

declare -A COOKIE_OF
for s in tavin-web node flask; do
  base=http://127.0.0.1:${PORT_OF[$s]}
  COOKIE_OF[$s]=$(curl -s -o /dev/null -D - --data "$FORM" "$base/login" | tr -d '\r' |
    sed -n 's/^[Ss]et-[Cc]ookie: *\(tavin-session=[^;]*\).*/\1/p' | head -n 1)
  [ -n "${COOKIE_OF[$s]}" ] || { echo "$s: the sign-in gave no cookie" >&2; exit 1; }
  for path in "assets/bench-1k.bin" "api/branches?pr_code=40"; do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$base/$path")" = 200 ] || { echo "$s: /$path failed" >&2; exit 1; }
  done
done

# measure SERVER SCENARIO: one run; prints "µs-per-request requests bad"
measure() {
  local s=$1 base=http://127.0.0.1:${PORT_OF[$1]} c0 c1 rps bad reqs
  local args=()
  case $2 in
    static) args=("$base/assets/bench-1k.bin") ;;
    page) args=("$base/quorval/main.html" -H "Cookie: ${COOKIE_OF[$s]}" -s "$STATUS_LUA" -- 200) ;;
    api) args=("$base/api/branches?pr_code=40") ;;
    login) args=("$base/login" -s "$STATUS_LUA" -- 303 /quorval/main.html "$FORM") ;;
  esac
  c0=$(cpu_of "${PIDS_OF[$s]}")
  read -r rps _ _ bad reqs < <(run_wrk "${args[@]}")
  c1=$(cpu_of "${PIDS_OF[$s]}")
  awk -v c=$((c1 - c0)) -v t="$TICK" -v n="$reqs" -v b="$bad" 'BEGIN {printf "%.1f %d %d\n", (n > 0 ? c * 1e6 / t / n : 0), n, b}'
}

RES=$WORK/res
mkdir -p "$RES"
for scenario in static page api login; do
  echo "== $scenario"
  for s in tavin-web node flask; do DURATION=1 measure "$s" "$scenario" >/dev/null; done
  for _ in $(seq 1 "$RUNS"); do
    for s in tavin-web node flask; do
      read -r us n bad < <(measure "$s" "$scenario")
      [ "$bad" = 0 ] || echo "  warning: $s $scenario: $bad unexpected answers" >&2
      echo "$us" >>"$RES/$s.$scenario"
      printf '  %-10s %8s µs/req  %7d requests  bad %s\n' "$s" "$us" "$n" "$bad"
    done
  done
done

echo
echo "Server CPU per request (medians of $RUNS runs, µs; each server on core $SERVER_CPU):"
echo
echo "| scenario | tavin-web | node (express, nunjucks, tedious) | flask (Jinja2, pytds, gunicorn) | tavin-web vs best peer |"
echo "| --- | ---: | ---: | ---: | ---: |"
for scenario in static page api login; do
  t=$(median <"$RES/tavin-web.$scenario") n=$(median <"$RES/node.$scenario") f=$(median <"$RES/flask.$scenario")
  awk -v sc="$scenario" -v t="$t" -v n="$n" -v f="$f" 'BEGIN {
    split("static:static 1 KiB,page:signed-in page,api:/api/branches?pr_code=40,login:sign-in POST", m, ",")
    for (i in m) { split(m[i], kv, ":"); name[kv[1]] = kv[2] }
    best = n < f ? n : f
    printf "| %s | %.1f | %.1f | %.1f | %.1f × |\n", name[sc], t, n, f, (t > 0 ? best / t : 0) }'
done
