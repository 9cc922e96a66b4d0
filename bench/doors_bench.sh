#!/usr/bin/env bash
# Doors and photo events bench. 1) wrk (2 threads, 32 kept-alive connections, 10 s) against
# Quenta's GET /v1/operating_mode, then in the same run against quenta_bench_server answering the
# same body: requests per second, p50, p99, the rate ratio and Quenta's resident memory before and
# after. 2) The one service thread: how long a GET /v1/operating_mode waits behind a GET /v1/doors
# whose relay peer stays silent (1000 ms) and behind a GET /v1/image without frames (2 s).
# 3) 50 photo events in one second to pyftpdlib with frames flowing: Quenta's peak thread count
# and resident memory, the uploads stored and the events dropped.
#
# Builds Quenta, SetSystemReady and the baseline in Release in its own build folder
# (DOORS_BENCH_BUILD, default build-doors-bench; PANEL_JOBS build jobs, default 3), runs a scratch
# broker, device root and FTP server on free loopback ports and removes them afterwards.
# DOORS_BENCH_DURATION changes the 10 s. Not part of scripts/test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DOORS_BENCH_BUILD:-$top/build-doors-bench}
duration=${DOORS_BENCH_DURATION:-10s}
shm_prefix="dbench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
export PANEL_FRAMES="$scratch/frames"
mkdir -p "$scratch/ftp" "$PANEL_FRAMES"

ftp_port=$(free_port)
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$ftp_port" -w -d "$scratch/ftp" -u cam -P pw \
    >"$scratch/ftp.log" 2>&1 &
pids+=($!)
pub -r -t settings/deviceio/get -m '{"out0":"void unlock_command(){relay(1);wait(5000);relay(0);}",
"out1":"","out2":"","beeper":"","display":""}'
pub -r -t settings/photoevents/ftp/get \
    -m "{\"address\":\"127.0.0.1:$ftp_port\",\"user\":\"cam\",\"password\":\"pw\",\"dir\":\"\"}"
pub -r -t settings/photoevents/get -m '{"photoEvents":[100]}'
"$build/tools/ready_marker/SetSystemReady"

quenta_port=$(free_port)
PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
    2>"$scratch/quenta.log" &
quenta=$!
pids+=($quenta)
pub -r -t events/device -m '{"event":0,"state":576}'
mode='{"custom_mode":true,"extreme_mode":false,"auto_key_collection_mode":false,'
mode+='"ukd_notify_mode":false,"door_open_any_key":true,"free_passage_mode":false}'
baseline_port=$(free_port)
"$build/bench/quenta_bench_server" "$baseline_port" "$mode" &
pids+=($!)

path=/v1/operating_mode
url="http://127.0.0.1:$quenta_port"
wait_for_status "$url$path" 200 -u "api:$password"
wait_for_status "http://127.0.0.1:$baseline_port$path" 200
for _ in $(seq 50); do
    [ "$(curl -s -u "api:$password" "$url$path")" = "$mode" ] && break
    sleep 0.1
done
[ "$(curl -s -u "api:$password" "$url$path")" = \
    "$(curl -s "http://127.0.0.1:$baseline_port$path")" ] || { echo "bodies differ" >&2; exit 1; }
token=$(printf 'api:%s' "$password" | base64 -w0)

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$quenta/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$quenta/status"; }

# wrk's report: requests/s, then p50 and p99 in milliseconds.
measure() {
    wrk -t2 -c32 -d"$duration" --latency -H "Authorization: Basic $token" "$1" | awk '
        function ms(v) {
            if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
            if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
            if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
            return v
        }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        $1 == "Requests/sec:" { rate = $2 }
        $1 == "Non-2xx" { non2xx = $NF }
        END { printf "%s %.3f %.3f %s\n", rate, p50, p99, non2xx }'
}

rss_before=$(rss_kb)
read -r q_rate q_p50 q_p99 q_answers < <(measure "$url$path")
rss_after=$(rss_kb)
read -r b_rate b_p50 b_p99 b_answers < <(measure "http://127.0.0.1:$baseline_port$path")

printf '%-10s %12s %10s %10s %10s\n' target "req/s" "p50 ms" "p99 ms" "non-2xx"
printf '%-10s %12s %10s %10s %10s\n' Quenta "$q_rate" "$q_p50" "$q_p99" "$q_answers"
printf '%-10s %12s %10s %10s %10s\n' baseline "$b_rate" "$b_p50" "$b_p99" "$b_answers"
awk -v q="$q_rate" -v b="$b_rate" 'BEGIN { printf "ratio Quenta/baseline (req/s): %.2f\n", q / b }'
echo "Quenta RSS before/after wrk: ${rss_before} kB / ${rss_after} kB"

# A request waits behind one that holds the service thread.
behind() {  # label, path of the holding request
    curl -s -o /dev/null -u "api:$password" "$url$2" &
    local holder=$!
    sleep 0.1
    local waited
    waited=$(curl -s -o /dev/null -w '%{time_total}' -u "api:$password" "$url$path")
    wait "$holder"
    printf '%-46s %8.0f ms\n' "GET $path behind $1:" "$(awk -v t="$waited" 'BEGIN { print t * 1000 }')"
}
behind "GET /v1/doors (silent relays)" /v1/doors
behind "GET /v1/image (no frames)" /v1/image

# 50 photo events within a second, frames flowing.
mkdir -p "$PANEL_FRAMES/ImageReceiver"
head -c 100000 /dev/urandom >"$PANEL_FRAMES/ImageReceiver/frame.jpg"
peak_threads=$(threads)
peak_rss=$(rss_kb)
for _ in $(seq 50); do
    pub -t events/access -m '{"state":1,"id":""}' &
    sleep 0.02
done
wait_until=$((SECONDS + 15))
while [ $SECONDS -lt $wait_until ]; do
    t=$(threads)
    r=$(rss_kb)
    [ "$t" -gt "$peak_threads" ] && peak_threads=$t
    [ "$r" -gt "$peak_rss" ] && peak_rss=$r
    sleep 0.05
done
# Names carry the second only: uploads of one second share a file on the server.
stored=$(find "$scratch/ftp" -name '100_*.jpg' | wc -l)
dropped=$(grep -c 'dropped, too many uploads' "$scratch/quenta.log" || true)
failed=$(grep -c "\[W\] can't" "$scratch/quenta.log" || true)
transfers=$(grep -c '^STOR\|STOR ' "$scratch/ftp.log" || true)
echo "photo events: 50 sent, ${dropped} dropped, ${failed} failed uploads, ${transfers} STOR" \
    "commands, ${stored} distinct files; peak threads ${peak_threads}, peak RSS ${peak_rss} kB"
