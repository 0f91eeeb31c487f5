#!/usr/bin/env bash
# The static 1 KiB file (keep-alive, 64 connections) for one or more builds
# of tavin-web against nginx, rounds alternating, in a private network
# namespace when run as root. Prints per run the rate, the server's CPU,
# context switches and system calls per request (perf's raw_syscalls
# tracepoints, so nothing slows the server down), in all and by name.
#
#   bench/static_1k.sh build-release/devdb A/tavin-web [B/tavin-web...]   (ROUNDS=3 DURATION=5)
#
# IDLE=N holds N more kept-alive connections idle (after one request each)
# while wrk runs: with CONNS=1, a lone busy client among idle ones.
set -euo pipefail
if [ -z "${S1K_IN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env S1K_IN_NETNS=1 unshare -n -- bash "$0" "$@"
fi
[ -n "${S1K_IN_NETNS:-}" ] && ip link set lo up
DEVDB=$(realpath "$1")
shift
ROUNDS=${ROUNDS:-3}
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$BENCH_DIR/lib.sh"
site_with bench-1k.bin:1024
start_devdb "$DEVDB"
start_nginx 9920 "$SITE"
sleep 0.5
NGINX_PID=$(nginx_worker "${PIDS[-1]}")
TICK=$(getconf CLK_TCK)

measure() {  # measure URL PID: one run
  local c0 c1 x0 x1 rps n
  syscalls_start "$2"
  x0=$(ctx_switches "$2")
  c0=$(cpu_ticks "$2")
  read -r rps _ _ _ n < <(run_wrk "$1/assets/bench-1k.bin")
  c1=$(cpu_ticks "$2")
  x1=$(ctx_switches "$2")
  syscalls_stop "$n"
  awk -v r="$rps" -v n="$n" -v c=$((c1 - c0)) -v t="$TICK" -v s=$((x1 - x0)) -v total="$SYSCALLS" -v recv="$RECEIVES" -v by="$SYSCALLS_BY" '
    BEGIN {n = n > 0 ? n : 1
      printf "%6.0f req/s, %5.1f us CPU, %5.2f context switches, %5.2f system calls (%.2f receives) per request: %s\n",
        r, c * 1e6 / t / n, s / n, total, recv, by}'
}
IDLE=${IDLE:-0}
hold_idle() {  # hold_idle PORT: N connections, one request each, then idle until killed; sets holder
  python3 - "$1" "$IDLE" <<'PY' &
import socket, sys, time
socks = []
for _ in range(int(sys.argv[2])):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET /assets/bench-1k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    while b"\r\n\r\n" not in got or len(got) < got.index(b"\r\n\r\n") + 4 + 1024:
        got += s.recv(65536)
    socks.append(s)
time.sleep(3600)
PY
  holder=$!
  sleep 0.5
}
start() {  # start BINARY: sets pid
  (
    cd "$SITE"
    export CONN_STR=$DB_CONN_STR
    export SESSION_HASH_KEY=s1k-$RANDOM$RANDOM$RANDOM
    exec taskset -c "$SERVER_CPU" "$1" >/dev/null 2>&1
  ) &
  pid=$!
  wait_port 9902
  DURATION=1 run_wrk "http://127.0.0.1:9902/assets/bench-1k.bin" >/dev/null
}
BINS=()
for bin in "$@"; do BINS+=("$(realpath "$bin")"); done
for r in $(seq 1 "$ROUNDS"); do
  for bin in "${BINS[@]}"; do
    start "$bin"
    [ "$IDLE" = 0 ] || hold_idle 9902
    echo "round $r $bin: $(measure http://127.0.0.1:9902 "$pid")"
    [ "$IDLE" = 0 ] || { kill "$holder"; wait "$holder" 2>/dev/null || true; }
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
  [ "$IDLE" = 0 ] || hold_idle 9920
  echo "round $r nginx: $(measure http://127.0.0.1:9920 "$NGINX_PID")"
  [ "$IDLE" = 0 ] || { kill "$holder"; wait "$holder" 2>/dev/null || true; }
done
