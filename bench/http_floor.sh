#!/usr/bin/env bash
# The floor: our server with a trivial 1 KiB handler against nginx serving a
# 1 KiB file, each pinned to one core, wrk on the other, alternating runs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/www"
head -c 1024 /dev/zero | tr '\0' 'x' >"$WORK/www/1k.bin"
start_nginx 9920 "$WORK/www"
taskset -c "$SERVER_CPU" "$BUILD/bench_http_server" 9921 >/dev/null &
PIDS+=($!)
wait_port 9921

ours=() theirs=()
for i in $(seq 1 "$RUNS"); do
  read -r rps _ _ bad _ < <(run_wrk http://127.0.0.1:9921/)
  [ "$bad" = 0 ] || echo "warning: $bad bad answers from tavin" >&2
  ours+=("$rps")
  read -r rps _ _ bad _ < <(run_wrk http://127.0.0.1:9920/1k.bin)
  [ "$bad" = 0 ] || echo "warning: $bad bad answers from nginx" >&2
  theirs+=("$rps")
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
printf 'trivial 1 KiB handler: %s req/s (runs %s)\n' "$a" "$(printf '%s\n' "${ours[@]}" | spread)"
printf 'nginx 1 KiB file:      %s req/s (runs %s)\n' "$b" "$(printf '%s\n' "${theirs[@]}" | spread)"
awk -v a="$a" -v b="$b" 'BEGIN {printf "ratio: %.2f\n", a/b}'
