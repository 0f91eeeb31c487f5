#!/usr/bin/env bash
# Static files from disk: our "/assets/" route against nginx serving the same
# files (sendfile on both), server pinned to one core and wrk to the other,
# medians of alternating runs. Sizes: 1 KiB style sheet, 64 KiB script,
# 4 MiB picture, and a 10-byte range of the picture.
# Usage: files/bench/static_files.sh   (after building bench_static_server)
set -euo pipefail
source "$(dirname "$0")/../../bench/lib.sh"

mkdir -p "$WORK/site/assets"
head -c 1024 /dev/urandom | base64 -w 0 | head -c 1024 >"$WORK/site/assets/1k.css"
head -c 65536 /dev/urandom | base64 -w 0 | head -c 65536 >"$WORK/site/assets/64k.js"
head -c 4194304 /dev/urandom >"$WORK/site/assets/4m.png"
chmod -R a+rX "$WORK/site"
start_nginx 9930 "$WORK/site"
taskset -c "$SERVER_CPU" "$BUILD/bench_static_server" 9931 "$WORK/site" >/dev/null &
PIDS+=($!)
wait_port 9931

for f in 1k.css 64k.js 4m.png range; do
  path=/assets/$f extra=()
  if [ "$f" = range ]; then path=/assets/4m.png extra=(-H "Range: bytes=100-109"); fi
  ours=() theirs=() ourbw=() theirbw=()
  for i in $(seq 1 "$RUNS"); do
    read -r rps bps _ bad < <(run_wrk "http://127.0.0.1:9931$path" "${extra[@]}")
    [ "$bad" = 0 ] || echo "warning: $bad bad answers from tavin" >&2
    ours+=("$rps") ourbw+=("$bps")
    read -r rps bps _ bad < <(run_wrk "http://127.0.0.1:9930$path" "${extra[@]}")
    [ "$bad" = 0 ] || echo "warning: $bad bad answers from nginx" >&2
    theirs+=("$rps") theirbw+=("$bps")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  abw=$(printf '%s\n' "${ourbw[@]}" | median)
  bbw=$(printf '%s\n' "${theirbw[@]}" | median)
  awk -v f="$f" -v a="$a" -v b="$b" -v x="$abw" -v y="$bbw" \
    'BEGIN {printf "%-7s tavin %9.0f req/s %8.1f MB/s | nginx %9.0f req/s %8.1f MB/s | ratio %.2f\n", f, a, x/1048576, b, y/1048576, a/b}'
done
