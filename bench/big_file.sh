#!/usr/bin/env bash
# The 16 MiB static file (keep-alive, 8 connections) for one or more builds
# of tavin-web against nginx, rounds alternating, in a private network
# namespace when run as root. Prints per run the rate, the context switches
# and CPU per answer of the whole server and of each of its threads, so a
# thread that takes turns with another shows.
#
#   bench/big_file.sh build-release/devdb A/tavin-web [B/tavin-web...]   (ROUNDS=3 DURATION=5)
set -euo pipefail
if [ -z "${BF_IN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env BF_IN_NETNS=1 unshare -n -- bash "$0" "$@"
fi
[ -n "${BF_IN_NETNS:-}" ] && ip link set lo up
DEVDB=$(realpath "$1")
shift
ROUNDS=${ROUNDS:-3}
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$BENCH_DIR/lib.sh"
site_with bench-16m.bin:$((16 << 20))
start_devdb "$DEVDB"
start_nginx 9920 "$SITE"
sleep 0.5
NGINX_PID=$(nginx_worker "${PIDS[-1]}")

threads() {  # threads PID: "tid context-switches cpu-ticks" per thread
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(awk '/ctxt_switches:/ {s += $2} END {print s}' "$t/status") $(awk '{print $14 + $15}' "$t/stat")"
  done | sort
}
measure() {  # measure URL PID
  local b n
  threads "$2" >"$WORK/t0"
  read -r _ b _ _ n < <(CONNS=8 run_wrk "$1/assets/bench-16m.bin")
  threads "$2" >"$WORK/t1"
  join "$WORK/t0" "$WORK/t1" | awk -v b="$b" -v n="$n" -v tick="$(getconf CLK_TCK)" '
    {sw += $4 - $2; cpu += $5 - $3; per = per sprintf(" [%s: %.1f sw, %.0f us]", $1, ($4 - $2) / n, ($5 - $3) * 1e6 / tick / n)}
    END {printf "%4d MiB/s, %.1f context switches and %.0f us CPU per answer;%s\n", b / 1048576, sw / n, cpu * 1e6 / tick / n, per}'
}
for r in $(seq 1 "$ROUNDS"); do
  for bin in "$@"; do
    (
      cd "$SITE"
      export CONN_STR=$DB_CONN_STR
      export SESSION_HASH_KEY=bf-$RANDOM$RANDOM$RANDOM
      exec taskset -c "$SERVER_CPU" "$bin" >/dev/null 2>&1
    ) &
    pid=$!
    wait_port 9902
    DURATION=1 CONNS=8 run_wrk "http://127.0.0.1:9902/assets/bench-16m.bin" >/dev/null
    echo "round $r $bin: $(measure http://127.0.0.1:9902 "$pid")"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
  echo "round $r nginx: $(measure http://127.0.0.1:9920 "$NGINX_PID")"
done
