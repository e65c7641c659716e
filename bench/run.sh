#!/usr/bin/env bash
# Benchmarks of metadata against nginx and Icecast 2 on this machine: installs
# what it needs, builds the service in build-bench/, starts every server on
# loopback from a fresh temporary directory and prints ratios measured in one
# run. The figures also go, as Markdown, to bench/RESULTS.md (or $BENCH_RESULTS).
# The request rates are measured twice: on the machine as it is, and again
# while four busy processes that the script starts keep four cores busy.
#
#   bench/run.sh                 # everything, 10 s per wrk run
#   BENCH_DURATION=5 bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

DURATION=${BENCH_DURATION:-10}          # seconds of each wrk run
ROUNDS=${BENCH_ROUNDS:-3}               # wrk runs of each server and path
CONNECTIONS=50
WRK_THREADS=4
STREAM_SECONDS=${BENCH_STREAM_SECONDS:-20}  # length of the mix of the 50-source run
SOURCES=50
BUSY_PROCESSES=4
RESULTS=${BENCH_RESULTS:-$ROOT/bench/RESULTS.md}
BUILD=$ROOT/build-bench
DOC_PATH=/api/00000000-0000-0000-0000-000000000000/current
PASSWORD=pw

log() { printf '[bench] %s\n' "$*" >&2; }
fail() { log "FAILED: $*"; exit 1; }

# ---- Packages -------------------------------------------------------------
# The benchmark's own packages; the service's build packages come from
# scripts/install-deps.sh. The package lists are refreshed only when something
# is missing.
install_packages() {
  scripts/install-deps.sh
  local want=(wrk nginx icecast2 curl libgtest-dev libgmock-dev libvorbis-dev libogg-dev iproute2)
  local missing=() pkg
  for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  log "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETADATA_SANITIZE= >/dev/null
  cmake --build "$BUILD" -j4 --target metadata make_mix source_client track_latency multi_source log_cost
}

# ---- Processes ------------------------------------------------------------
WORK=""
PIDS=()
# Whether a process of ours still runs (a zombie does not).
running() {
  local state
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
# Stops every process this script started, by its id, and reaps it.
stop_all() {
  local pid waited
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # nginx and Icecast stop their workers on TERM; give them a moment, then insist.
  for pid in "${PIDS[@]}"; do
    for waited in $(seq 1 50); do
      running "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PIDS=()
}
# Processes that keep one core busy each, while both servers of a round are measured.
BUSY_PIDS=()
start_busy() {
  local k
  for k in $(seq 1 "$BUSY_PROCESSES"); do
    sh -c 'while :; do :; done' &
    BUSY_PIDS+=("$!")
  done
  log "busy processes: ${BUSY_PIDS[*]}"
}
stop_busy() {
  local pid
  for pid in "${BUSY_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${BUSY_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  BUSY_PIDS=()
}
cleanup() {
  stop_busy
  stop_all
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port that nothing listens on, below the range the system hands out to
# outgoing connections (so wrk's own connections never take it).
free_port() {
  local port tries
  for tries in $(seq 1 200); do
    port=$((20000 + RANDOM % 12000))
    if ! ss -Hltn "sport = :$port" | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port"
}

wait_for_http() {  # url; bounded to 20 s
  local tries
  for tries in $(seq 1 200); do
    curl -s -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  fail "nothing answers at $1"
}

# CPU seconds (user + system) of a process so far.
cpu_seconds() {
  local ticks
  ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat")
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# metadata.xml with the users bench01 ... benchNN, all with the password pw.
write_metadata_xml() {  # file users
  local file=$1 users=$2 k name
  {
    echo '<?xml version="1.0"?>'
    echo '<tamsel>'
    echo '  <server>'
    echo '    <port>0</port>'
    echo '  </server>'
    echo '  <users>'
    for k in $(seq 1 "$users"); do
      name=$(printf 'bench%02d' "$k")
      echo "    <user guid=\"0000000000000000000000000000$(printf '%04d' "$k")\">"
      echo "      <loginusername>$name</loginusername>"
      echo "      <loginpassword>$PASSWORD</loginpassword>"
      echo "      <screenname>$name</screenname>"
      echo '    </user>'
    done
    echo '  </users>'
    echo '</tamsel>'
  } >"$file"
}

# Starts the service from a copy of the binary in a directory of its own, on a
# port the system chooses; sets SVC_PID and SVC_PORT.
start_service() {  # dir users
  local dir=$1 tries
  mkdir -p "$dir/no-browser"
  cp "$BUILD/metadata" "$dir/metadata"
  write_metadata_xml "$dir/metadata.xml" "$2"
  # An empty PATH directory: no browser launcher is found, none opens.
  (cd "$dir" && exec env PATH="$dir/no-browser" ./metadata --port=0 >"$dir/console.log" 2>&1) &
  SVC_PID=$!
  PIDS+=("$SVC_PID")
  SVC_PORT=""
  for tries in $(seq 1 300); do
    SVC_PORT=$(grep -o 'Listening server started on port 127\.0\.0\.1:[0-9]*' "$dir/console.log" 2>/dev/null |
      head -1 | sed 's/.*://') || true
    [ -n "$SVC_PORT" ] && break
    running "$SVC_PID" || fail "the service ended: $(cat "$dir/console.log")"
    sleep 0.1
  done
  [ -n "$SVC_PORT" ] || fail "the service printed no listening line: $(cat "$dir/console.log")"
  wait_for_http "http://127.0.0.1:$SVC_PORT/robots.txt"
  log "service pid $SVC_PID on port $SVC_PORT ($dir)"
}

# nginx with one worker serving the directory www/ below dir; sets NGINX_PORT.
start_nginx() {  # dir
  local dir=$1
  NGINX_PORT=$(free_port)
  mkdir -p "$dir/temp"
  cat >"$dir/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  types { text/html html; text/css css; text/json json; }
  default_type text/json;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $dir/www;
    index index.html;
  }
}
EOF
  # The worker runs as nobody and must reach the files.
  chmod -R a+rX "$dir"
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  wait_for_http "http://127.0.0.1:$NGINX_PORT/"
  log "nginx pid $NGINX_PID on port $NGINX_PORT"
}

# Icecast 2 with mounts /live01 ... /liveNN whose passwords match what the
# source client of user benchNN sends ("benchNN:pw" for the user "source"),
# and a global source password for /live of bench01; sets ICECAST_PID, ICECAST_PORT.
start_icecast() {  # dir mounts
  local dir=$1 mounts=$2 k owner=""
  ICECAST_PORT=$(free_port)
  mkdir -p "$dir/log"
  # Icecast refuses to run as root; it then drops to its own user.
  if [ "$(id -u)" -eq 0 ]; then
    owner="<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
    chown -R icecast2:icecast "$dir/log"
  fi
  {
    cat <<EOF
<icecast>
  <location>loopback</location>
  <admin>bench@localhost</admin>
  <limits>
    <clients>4096</clients>
    <sources>$((mounts + 10))</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>bench01:$PASSWORD</source-password>
    <admin-user>admin</admin-user>
    <admin-password>bench-admin</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket>
    <port>$ICECAST_PORT</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
EOF
    for k in $(seq 1 "$mounts"); do
      printf '  <mount type="normal"><mount-name>/live%02d</mount-name><password>bench%02d:%s</password></mount>\n' \
        "$k" "$k" "$PASSWORD"
    done
    cat <<EOF
  <fileserve>1</fileserve>
  <paths>
    <basedir>$dir</basedir>
    <logdir>$dir/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <pidfile>$dir/log/icecast.pid</pidfile>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>2</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    $owner
  </security>
</icecast>
EOF
  } >"$dir/icecast.xml"
  chmod -R a+rX "$dir"
  icecast2 -c "$dir/icecast.xml" >"$dir/console.log" 2>&1 &
  ICECAST_PID=$!
  PIDS+=("$ICECAST_PID")
  wait_for_http "http://127.0.0.1:$ICECAST_PORT/status-json.xsl"
  log "icecast pid $ICECAST_PID on port $ICECAST_PORT"
}

# Runs the source client in the background; sets SOURCE_PID.
start_source() {  # port mix out
  "$BUILD/tests/tools/source_client" --port "$1" --user bench01 --password "$PASSWORD" --file "$2" >"$3" 2>&1 &
  SOURCE_PID=$!
  PIDS+=("$SOURCE_PID")
}

wait_for_text() {  # url text; bounded to 20 s
  local tries
  for tries in $(seq 1 200); do
    curl -s --max-time 1 "$1" | grep -q "$2" && return 0
    sleep 0.1
  done
  fail "$1 never showed $2"
}

# ---- wrk ----------------------------------------------------------------
# Runs wrk once and appends "requests/s failed non-2xx connect read write timeout"
# to rps-NAME.txt; a failed request is a non-2xx/3xx response or a socket error.
run_wrk() {  # name url
  local out="$WORK/wrk-$1.txt" rps non2xx errors
  wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${DURATION}s" -H "Connection: close" "$2" >"$out" 2>&1 ||
    fail "wrk $1: $(cat "$out")"
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ { print $NF }' "$out")
  errors=$(awk '/Socket errors:/ { gsub(/,/, ""); print $4, $6, $8, $10 }' "$out")
  [ -n "$errors" ] || errors="0 0 0 0"
  echo "$rps ${non2xx:-0} $errors" | awk '{ print $1, $2 + $3 + $4 + $5 + $6, $2, $3, $4, $5, $6 }' >>"$WORK/rps-$1.txt"
  cat "$out" >>"$WORK/wrk-all.txt"
  log "wrk $1: $(tail -1 "$WORK/rps-$1.txt" | awk '{ printf "%s requests/s, %d failed", $1, $2 }')"
}
# The median requests per second of a name's runs.
median_rps() { sort -n "$WORK/rps-$1.txt" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Failed requests of a name's runs, and how they failed.
failed_total() { awk '{ n += $2 } END { print n + 0 }' "$WORK/rps-$1.txt"; }
failure_kinds() {
  awk '{ x += $3; c += $4; r += $5; w += $6; t += $7 }
    END { if (x + c + r + w + t == 0) print "none"; else printf "%d non-2xx/3xx, socket errors: connect %d, read %d, write %d, timeout %d", x, c, r, w, t }' \
    "$WORK/rps-$1.txt"
}
all_rps() { awk '{ printf "%s%s", sep, $1; sep = ", " }' "$WORK/rps-$1.txt"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
meets() { awk -v r="$1" -v t="$2" 'BEGIN { print (r + 0 >= t) ? "met" : "MISSED" }'; }

# ---- The run --------------------------------------------------------------
install_packages
build
WORK=$(mktemp -d /tmp/metadata-bench.XXXXXX)
chmod 755 "$WORK"
log "working in $WORK"
: >"$WORK/wrk-summary.txt"

# 1. The now-playing document, "/" and "/style.css". One source streams a
#    one-track mix to the service and one to Icecast for the whole phase, so
#    both documents name a track.
DOC_SECONDS=$(((DURATION + 2) * 7 * ROUNDS * 2 + 30))
"$BUILD/tests/tools/make_mix" "$WORK/doc-mix.ogg" "$DOC_SECONDS" "Bench Artist" "Bench Title" >/dev/null
start_service "$WORK/svc-http" 1
start_nginx "$WORK/nginx"
start_icecast "$WORK/icecast-http" 1
start_source "$SVC_PORT" "$WORK/doc-mix.ogg" "$WORK/source-svc.txt"
start_source "$ICECAST_PORT" "$WORK/doc-mix.ogg" "$WORK/source-icecast.txt"
ICECAST_SOURCE_PID=$SOURCE_PID
wait_for_text "http://127.0.0.1:$SVC_PORT$DOC_PATH" 'Bench Artist'
wait_for_text "http://127.0.0.1:$ICECAST_PORT/status-json.xsl" 'Bench Title'

# nginx serves the bytes the service sends, at the same paths.
mkdir -p "$WORK/nginx/www$(dirname "$DOC_PATH")"
curl -sf "http://127.0.0.1:$SVC_PORT$DOC_PATH" -o "$WORK/nginx/www$DOC_PATH"
curl -sf "http://127.0.0.1:$SVC_PORT/" -o "$WORK/nginx/www/index.html"
curl -sf "http://127.0.0.1:$SVC_PORT/style.css" -o "$WORK/nginx/www/style.css"
chmod -R a+rX "$WORK/nginx/www"
for f in "$DOC_PATH" / /style.css; do
  cmp -s <(curl -sf "http://127.0.0.1:$SVC_PORT$f") <(curl -sf "http://127.0.0.1:$NGINX_PORT$f") ||
    fail "nginx does not serve the service's bytes of $f"
done
DOC_BYTES=$(stat -c %s "$WORK/nginx/www$DOC_PATH")
INDEX_BYTES=$(stat -c %s "$WORK/nginx/www/index.html")
CSS_BYTES=$(stat -c %s "$WORK/nginx/www/style.css")
ICECAST_BYTES=$(curl -sf "http://127.0.0.1:$ICECAST_PORT/status-json.xsl" | wc -c)

# The machine may be shared: each pair runs back to back, in several rounds,
# and the medians are compared. The names of the busy round end in "-busy".
request_rounds() {  # name-suffix
  local round
  for round in $(seq 1 "$ROUNDS"); do
    log "round $round of $ROUNDS${1:+ ($1)}"
    run_wrk "doc-service$1" "http://127.0.0.1:$SVC_PORT$DOC_PATH"
    run_wrk "doc-nginx$1" "http://127.0.0.1:$NGINX_PORT$DOC_PATH"
    run_wrk "doc-icecast$1" "http://127.0.0.1:$ICECAST_PORT/status-json.xsl"
    run_wrk "index-service$1" "http://127.0.0.1:$SVC_PORT/"
    run_wrk "index-nginx$1" "http://127.0.0.1:$NGINX_PORT/"
    run_wrk "css-service$1" "http://127.0.0.1:$SVC_PORT/style.css"
    run_wrk "css-nginx$1" "http://127.0.0.1:$NGINX_PORT/style.css"
  done
}
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
request_rounds ""
start_busy
request_rounds "-busy"
stop_busy
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
grep -q ' 200' "$WORK/source-svc.txt" || fail "the service refused the source: $(cat "$WORK/source-svc.txt")"
running "$ICECAST_SOURCE_PID" || log "warning: the Icecast source ended early: $(cat "$WORK/source-icecast.txt")"
stop_all

# 2. The connection threads around a burst, on a fresh service: how many
#    wait when the burst ends, and how long until only the main thread and
#    the accept thread are left.
task_count() { ls "/proc/$1/task" 2>/dev/null | wc -l; }
start_service "$WORK/svc-threads" 1
sleep 7  # the threads of the start-up check have run out their wait
IDLE_THREADS=$(task_count "$SVC_PID")
BURST_SECONDS=3
wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${BURST_SECONDS}s" -H "Connection: close" \
  "http://127.0.0.1:$SVC_PORT$DOC_PATH" >"$WORK/wrk-burst.txt" 2>&1 || fail "wrk burst: $(cat "$WORK/wrk-burst.txt")"
BURST_REQUESTS=$(awk '/requests in/ { print $1 }' "$WORK/wrk-burst.txt")
WAITING_AFTER_BURST=$(($(task_count "$SVC_PID") - IDLE_THREADS))
BACK_TO_IDLE_S=n/a
start_ns=$(date +%s%N)
for tries in $(seq 1 600); do
  if [ "$(task_count "$SVC_PID")" -le "$IDLE_THREADS" ]; then
    BACK_TO_IDLE_S=$(awk -v a="$start_ns" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
    break
  fi
  sleep 0.1
done
log "threads: $IDLE_THREADS when idle, $WAITING_AFTER_BURST waiting after $BURST_REQUESTS requests, idle again after $BACK_TO_IDLE_S s"
stop_all

# 3. Latency of a track change, on a fresh service.
start_service "$WORK/svc-latency" 1
"$BUILD/bench/track_latency" --port "$SVC_PORT" --user bench01 --password "$PASSWORD" \
  --tracks 21 --seconds 3 --poll-ms 10 >"$WORK/latency.txt" 2>&1 || log "warning: track_latency: $(tail -3 "$WORK/latency.txt")"
LATENCY_LINE=$(grep '^changes ' "$WORK/latency.txt" || echo "changes 20 seen 0 median_ms 0 max_ms 0")
LAT_SEEN=$(echo "$LATENCY_LINE" | awk '{ print $4 }')
LAT_MEDIAN=$(echo "$LATENCY_LINE" | awk '{ print $6 }')
LAT_MAX=$(echo "$LATENCY_LINE" | awk '{ print $8 }')
log "track change: seen $LAT_SEEN of 20, median $LAT_MEDIAN ms, max $LAT_MAX ms"
stop_all

# 4. 50 sources at their real bit rate, on a fresh service and a fresh Icecast.
"$BUILD/tests/tools/make_mix" "$WORK/multi-mix.ogg" "$((STREAM_SECONDS / 2))" \
  "Bench Artist A" "Bench Title A" "Bench Artist B" "Bench Title B" >/dev/null
stream_load() {  # name pid port; sets CPU_PER_STREAM_S (ms per stream-second), PEAK_RSS (kB), STREAMED
  local name=$1 pid=$2 port=$3 before after
  before=$(cpu_seconds "$pid")
  "$BUILD/bench/multi_source" --port "$port" --file "$WORK/multi-mix.ogg" --count "$SOURCES" \
    --user-prefix bench --password "$PASSWORD" --mount-prefix /live >"$WORK/multi-$name.txt" 2>&1 ||
    fail "multi_source to $name: $(tail -3 "$WORK/multi-$name.txt")"
  # Both servers notice the closed sources within a few seconds; count that too.
  sleep 6
  after=$(cpu_seconds "$pid")
  STREAMED=$(awk '/^streamed/ { print $2 * $3 }' "$WORK/multi-$name.txt")
  CPU_PER_STREAM_S=$(awk -v a="$after" -v b="$before" -v s="$STREAMED" 'BEGIN { printf "%.4f", (a - b) * 1000 / s }')
  PEAK_RSS=$(peak_rss_kb "$pid")
  log "$name: $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }') CPU s over $STREAMED stream-s," \
    "$CPU_PER_STREAM_S ms per stream-s, peak RSS $PEAK_RSS kB"
}
start_service "$WORK/svc-load" "$SOURCES"
stream_load service "$SVC_PID" "$SVC_PORT"
LOAD_SVC_CPU=$CPU_PER_STREAM_S; LOAD_SVC_RSS=$PEAK_RSS; LOAD_SVC_STREAMED=$STREAMED
start_icecast "$WORK/icecast-load" "$SOURCES"
stream_load icecast "$ICECAST_PID" "$ICECAST_PORT"
LOAD_ICE_CPU=$CPU_PER_STREAM_S; LOAD_ICE_RSS=$PEAK_RSS
stop_all

# 5. One log line and one playlist line as their files grow.
(cd "$WORK" && "$BUILD/bench/log_cost") >"$WORK/log-cost.txt" || fail "log_cost: $(cat "$WORK/log-cost.txt")"

# ---- Report ---------------------------------------------------------------
human_size() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%g MB", b / 1048576; else printf "%g kB", b / 1024 }'; }
CPU_VS_ICE=$(ratio "$LOAD_SVC_CPU" "$LOAD_ICE_CPU")
RSS_VS_ICE=$(ratio "$LOAD_SVC_RSS" "$LOAD_ICE_RSS")
# One row of the requests table: the medians, their ratio against the target,
# and every failed request of both sides.
rps_row() {  # label service-name baseline-name target ("" for none)
  local svc base r verdict="no target"
  svc=$(median_rps "$2")
  base=$(median_rps "$3")
  r=$(ratio "$svc" "$base")
  [ -n "$4" ] && verdict="≥ $4: $(meets "$r" "$4")"
  echo "| $1 | $svc | $base | $r | $verdict | $(failed_total "$2") / $(failed_total "$3") |"
}
rps_table() {  # name-suffix; targets follow the round
  local doc_nginx=1.0 doc_icecast=15 page=0.8
  if [ -n "$1" ]; then doc_nginx=0.75; doc_icecast=""; page=""; fi
  echo "| figure | metadata | baseline | ratio | target | failed requests (metadata / baseline) |"
  echo "|---|---:|---:|---:|---|---|"
  rps_row "now-playing document ($DOC_BYTES bytes) vs nginx" "doc-service$1" "doc-nginx$1" "$doc_nginx"
  rps_row "now-playing document vs Icecast \`/status-json.xsl\` ($ICECAST_BYTES bytes)" "doc-service$1" "doc-icecast$1" "$doc_icecast"
  rps_row "\`/\` ($INDEX_BYTES bytes) vs nginx" "index-service$1" "index-nginx$1" "$page"
  rps_row "\`/style.css\` ($CSS_BYTES bytes) vs nginx" "css-service$1" "css-nginx$1" "$page"
}
failure_list() {  # name-suffix
  local name
  for name in doc-service doc-nginx doc-icecast index-service index-nginx css-service css-nginx; do
    echo "- $name$1: $(failure_kinds "$name$1") (runs: $(all_rps "$name$1") requests/s)"
  done
}

{
  echo "# Benchmark results"
  echo
  echo "Run of \`bench/run.sh\` on $(date '+%Y-%m-%d %H:%M %Z'); machine: $(nproc) CPUs," \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo); $(uname -sr)."
  echo "Service build: RelWithDebInfo (\`build-bench/\`), commit $(git rev-parse --short HEAD)."
  echo "wrk $WRK_THREADS threads, $CONNECTIONS connections, ${DURATION} s per run, \`Connection: close\`;"
  echo "nginx $(nginx -v 2>&1 | sed 's/.*\///') with one worker, Icecast $(dpkg-query -W -f='${Version}' icecast2)."
  echo "Other work may share the machine; every ratio compares runs of one script run. Load average"
  echo "(1, 5, 15 min) before the request rounds: $LOAD_BEFORE; after them: $LOAD_AFTER."
  echo
  echo "## Requests per second"
  echo
  rps_table ""
  echo
  echo "### With $BUSY_PROCESSES busy processes"
  echo
  echo "The same comparison again while $BUSY_PROCESSES processes that the script starts (\`sh -c 'while :; do :; done'\`)"
  echo "keep $BUSY_PROCESSES cores busy; they run through the whole round and are stopped by their ids."
  echo
  rps_table "-busy"
  echo
  echo "Requests per second are the medians of $ROUNDS wrk runs of each server and path, each run"
  echo "right after its counterpart; every request is a new TCP connection. nginx serves copies of"
  echo "the bytes that the service sent (fetched with curl before the runs) from files, with one"
  echo "worker and no access log. Icecast answers its status document while a source streams the"
  echo "same mix to it as to the service. A failed request is a non-2xx/3xx response or a socket"
  echo "error (connect, read, write, time-out), summed over all runs. How they failed:"
  echo
  failure_list ""
  failure_list "-busy"
  echo
  echo "## Connection threads around a burst"
  echo
  echo "| threads when idle | requests in the burst | threads waiting when it ends | back to idle after |"
  echo "|---:|---:|---:|---:|"
  echo "| $IDLE_THREADS | $BURST_REQUESTS | $WAITING_AFTER_BURST | $BACK_TO_IDLE_S s |"
  echo
  echo "A fresh service, idle (the main thread and the accept thread), gets a burst of"
  echo "${BURST_SECONDS} s of wrk on the now-playing document ($CONNECTIONS connections). Threads are the"
  echo "entries of \`/proc/<pid>/task\`: right after the burst, and every 100 ms until the count"
  echo "is back to its idle figure. A finished connection thread waits at most 5 s for the next"
  echo "connection, and at most 32 wait at once."
  echo
  echo "## Latency of a track change"
  echo
  echo "| changes seen | median | maximum | design bound |"
  echo "|---:|---:|---:|---:|"
  echo "| $LAT_SEEN of 20 | $LAT_MEDIAN ms | $LAT_MAX ms | about 1100 ms |"
  echo
  echo "\`bench/track_latency\` streams a chained mix of 21 tracks of 3 s in real time (page by page,"
  echo "each when its granule time has come) and polls the now-playing document every 10 ms over"
  echo "loopback. A change's latency runs from the moment the page that completes the new track's"
  echo "comments has been sent to the first answer that names the new artist."
  echo
  echo "## $SOURCES sources at their real bit rate"
  echo
  echo "| figure | metadata | Icecast | ratio |"
  echo "|---|---:|---:|---:|"
  echo "| CPU time per stream-second | $LOAD_SVC_CPU ms | $LOAD_ICE_CPU ms | $CPU_VS_ICE |"
  echo "| peak RSS (VmHWM) | $LOAD_SVC_RSS kB | $LOAD_ICE_RSS kB | $RSS_VS_ICE |"
  echo
  echo "\`bench/multi_source\` connects $SOURCES sources, each with a login of its own (Icecast: a mount"
  echo "of its own), and streams a two-track mix of $STREAM_SECONDS s to each at once at about 128 kbit/s"
  echo "($LOAD_SVC_STREAMED stream-seconds). CPU time is user + system time of the server process"
  echo "(\`/proc/<pid>/stat\`) from before the first connection to 6 s after the last stream ended;"
  echo "peak RSS is \`VmHWM\` of \`/proc/<pid>/status\`, each server freshly started for this run."
  echo
  echo "## Cost of one line as the file grows"
  echo
  echo "| file | size | time per line | plain append | ratio |"
  echo "|---|---:|---:|---:|---:|"
  while read -r kind size lines us base; do
    case $kind in
      log) what='"metadata.log" (`TIceCastDaemon::Log`)' ;;
      playlist) what='playlist, newest last (log-file broadcaster, logtype 2)' ;;
      playlist_reversed) what='playlist, newest first (logtype 3)' ;;
      *) what=$kind ;;
    esac
    echo "| $what | $(human_size "$size") | $us µs | $base µs | $(ratio "$us" "$base") |"
  done <"$WORK/log-cost.txt"
  echo
  echo "\`bench/log_cost\` fills the file to the size with lines like the ones the service writes,"
  echo "then times single calls (median) of the log function and of the broadcaster's \`Broadcast\`"
  echo "against one open-append-close of the same line on a file of the same size."
} >"$RESULTS"
cat "$RESULTS"
