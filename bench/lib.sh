# Shared pieces of the benchmark scripts: nginx as the peer, wrk runs pinned
# to the second core while servers stay on the first, medians of several runs.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
WORK=$(mktemp -d /tmp/tavin-bench.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
PIDS=()
SERVER_CPU=${SERVER_CPU:-0}
CLIENT_CPU=${CLIENT_CPU:-1}
DURATION=${DURATION:-5}
RUNS=${RUNS:-3}
CONNS=${CONNS:-64}

cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_port() {  # wait_port PORT
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# start_devdb DEVDB: the development database with the sample data on a
# free port, on the server's core; sets DB_PORT, DB_PASS and DB_CONN_STR.
start_devdb() {
  DB_PASS=bench-$RANDOM$RANDOM
  taskset -c "$SERVER_CPU" "$1" --db "$WORK/b.db" --port 0 --init "$ROOT/tools/devdb/sample.sql" \
    --login "tavin:$DB_PASS" >"$WORK/devdb.out" 2>/dev/null &
  PIDS+=($!)
  DB_PORT=
  for _ in $(seq 1 100); do
    DB_PORT=$(sed -n 's/.*:\([0-9][0-9]*\)[[:space:]]*$/\1/p' "$WORK/devdb.out" | head -n 1)
    [ -n "$DB_PORT" ] && break
    sleep 0.1
  done
  DB_CONN_STR="server=127.0.0.1;port=$DB_PORT;user id=tavin;password=$DB_PASS;database=CONFIG;encrypt=disable"
}

# A copy of the example site in $WORK/site (SITE), readable by nginx's
# workers, with files of random bytes under assets/: site_with NAME:BYTES...
site_with() {
  SITE=$WORK/site
  cp -r "$ROOT/examples/site" "$SITE"
  local f
  for f in "$@"; do head -c "${f#*:}" /dev/urandom >"$SITE/assets/${f%%:*}"; done
  chmod -R a+rX "$SITE"
}

# nginx_worker MASTER_PID: the pid of nginx's one worker (the master's when
# it has none yet), whose CPU is nginx's work.
nginx_worker() {
  local w
  w=$(awk '{print $1}' "/proc/$1/task/$1/children" 2>/dev/null)
  echo "${w:-$1}"
}

# A process's CPU ticks (user + system) and context switches over all its threads.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
ctx_switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches:/ {s += $2} END {print s + 0}'; }

# start_nginx PORT ROOTDIR
start_nginx() {
  local port=$1 root=$2
  mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
  cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $WORK/nginx/logs/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 20000; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  types { text/css css; text/html html; application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
  taskset -c "$SERVER_CPU" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >/dev/null 2>&1 &
  PIDS+=($!)
  wait_port "$port"
}

# run_wrk URL [extra wrk args...] -> prints "RPS BYTES_PER_SEC P99_MS BAD REQUESTS".
# BAD counts wrk's non-2xx/3xx answers, socket errors and, with lua/status.lua,
# every answer whose status (or Location) is not the expected one.
run_wrk() {
  local url=$1
  shift
  local out rc=0
  # wrk's own failures (it could not connect, say) count as bad answers
  # rather than ending the whole benchmark.
  out=$(taskset -c "$CLIENT_CPU" wrk -t1 -c"$CONNS" -d"${DURATION}s" --timeout 30s --latency "$url" "$@" 2>&1) || rc=$?
  [ "$rc" = 0 ] || { echo "wrk $url: exit $rc: $(tail -n 2 <<<"$out")" >&2; out+=$'\nunexpected answers: 1'; }
  local rps bps p99 bad reqs
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  bps=$(awk '/^Transfer\/sec:/ {v=$2; u=substr(v, length(v)-1); n=v+0;
        if (u=="KB") n*=1024; else if (u=="MB") n*=1048576; else if (u=="GB") n*=1073741824; printf "%.0f", n}' <<<"$out")
  p99=$(awk '$1=="99%" {v=$2; n=v+0; if (v ~ /us$/) n/=1000; else if (v ~ /[^m]s$/) n*=1000; printf "%.2f", n}' <<<"$out")
  reqs=$(awk '/requests in/ {print $1}' <<<"$out")
  bad=$(awk '/Non-2xx or 3xx responses:/ {s += $NF}
             /Socket errors:/ {gsub(",", ""); s += $4 + $6 + $8 + $10}
             /^unexpected answers:/ {s += $NF}
             END {print s + 0}' <<<"$out")
  echo "${rps:-0} ${bps:-0} ${p99:-0} ${bad:-0} ${reqs:-0}"
}

# System calls of a process while wrk runs, counted with perf's syscall
# tracepoints (they do not slow the process down; strace does, and then
# hides the calls that only happen at speed). The calls in SYSCALL_NAMES
# are counted by name; the rest show in the total only.
SYSCALL_NAMES="recvfrom recvmsg sendto epoll_wait epoll_ctl futex clock_gettime openat newfstatat newfstat statx pread64 sendmsg writev sendfile64 setsockopt close"
syscalls_start() {  # syscalls_start PID: starts counting; sets SYSCALLS_PERF
  local events="-e raw_syscalls:sys_enter" c
  for c in $SYSCALL_NAMES; do events+=" -e syscalls:sys_enter_$c"; done
  : >"$WORK/perf.out"
  # shellcheck disable=SC2086
  perf stat -x, $events -p "$1" -o "$WORK/perf.out" 2>/dev/null &
  SYSCALLS_PERF=$!
  sleep 0.2
}
# syscalls_stop REQUESTS: stops counting; sets, per request, SYSCALLS (all
# calls), RECEIVES (recvfrom and recvmsg) and SYSCALLS_BY ("name n" for every
# named call made at least once in 200 requests). Where perf could not count
# (not root), SYSCALLS and RECEIVES are "-".
syscalls_stop() {
  kill -INT "$SYSCALLS_PERF" 2>/dev/null || true
  wait "$SYSCALLS_PERF" 2>/dev/null || true
  read -r SYSCALLS RECEIVES SYSCALLS_BY < <(awk -v n="$1" -F, '
    BEGIN {n = n > 0 ? n : 1}
    /raw_syscalls:sys_enter/ && $1 ~ /^[0-9]+$/ {total = $1}
    /syscalls:sys_enter_recv(from|msg),/ {recv += $1}
    /syscalls:sys_enter_/ {name = $3; sub(/.*sys_enter_/, "", name); if ($1 / n >= 0.005) by = by sprintf(" %s %.2f", name, $1 / n)}
    END {if (total == "") print "- -"; else printf "%.2f %.2f%s\n", total / n, recv / n, by}' "$WORK/perf.out")
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print 0; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
spread() { sort -g | awk 'NR==1{min=$1} {max=$1} END {printf "%s..%s", min, max}'; }
