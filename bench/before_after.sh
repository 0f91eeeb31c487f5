#!/usr/bin/env bash
# Two builds of tavin-web against each other and nginx: static 1 KiB
# (keep-alive, CONNS connections) and 16 MiB (8 connections), rounds
# alternating, in a private network namespace when run as root. Prints one
# line per server and round: "req/s(1 KiB) MiB/s(16 MiB) p99 ms(1 KiB) p99 ms(16 MiB)".
#
#   bench/before_after.sh OLD/tavin-web NEW/tavin-web build/devdb   (ROUNDS=3 DURATION=5)
set -euo pipefail
if [ -z "${BA_IN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env BA_IN_NETNS=1 unshare -n -- bash "$0" "$@"
fi
[ -n "${BA_IN_NETNS:-}" ] && ip link set lo up
OLD=$(realpath "$1") NEW=$(realpath "$2") DEVDB=$(realpath "$3") ROUNDS=${ROUNDS:-3}
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$BENCH_DIR/lib.sh"
site_with bench-1k.bin:1024 bench-16m.bin:$((16 << 20))
start_devdb "$DEVDB"
start_nginx 9920 "$SITE"
one() {  # one BINARY: starts it on 9902, measures, stops it
  (
    cd "$SITE"
    export CONN_STR=$DB_CONN_STR
    export SESSION_HASH_KEY=ba-$RANDOM$RANDOM$RANDOM
    exec taskset -c "$SERVER_CPU" "$1" >/dev/null 2>&1
  ) &
  local pid=$!
  wait_port 9902
  measure_at http://127.0.0.1:9902
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
measure_at() {
  DURATION=1 run_wrk "$1/assets/bench-1k.bin" >/dev/null
  read -r a _ p _ _ < <(run_wrk "$1/assets/bench-1k.bin")
  read -r _ b q _ _ < <(CONNS=8 run_wrk "$1/assets/bench-16m.bin")
  echo "$a $((b / 1048576)) $p $q"
}
for _ in $(seq 1 "$ROUNDS"); do
  echo "before $(one "$OLD")"
  echo "after  $(one "$NEW")"
  echo "nginx  $(measure_at http://127.0.0.1:9920)"
done
