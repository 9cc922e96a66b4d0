#!/usr/bin/env bash
# Settings section bench. wrk (2 threads, 32 kept-alive connections, 10 s) against Quenta with an
# authenticated GET of the cached OSD section (the video section's body is beyond the 512 bytes
# the baseline answers), then in the same run against quenta_bench_server answering the same
# status and body: requests per second, p50, p99 and the rate ratio. Then PATCH
# round trips on one connection through the broker to a peer that publishes the section again at
# once: PATCH /v1/ports (answered after the publish) and PATCH /v1/settings/osd (answered after the
# section came back), with p50 and p99, beside the peer's own publish-to-receive time.
#
# Builds Quenta, SetSystemReady and the baseline in Release in its own build folder
# (SETTINGS_BENCH_BUILD, default build-settings-bench; PANEL_JOBS build jobs, default 3), runs a
# scratch broker and device root on free loopback ports and removes them afterwards.
# SETTINGS_BENCH_DURATION changes the 10 s. Not part of scripts/test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SETTINGS_BENCH_BUILD:-$top/build-settings-bench}
duration=${SETTINGS_BENCH_DURATION:-10s}
shm_prefix="ssbench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
osd='{"showName":true,"name":"Gate","dateTimePosition":0,"namePosition":1,"showDateTime":true,'
osd+='"dateFormat":0,"use24hClock":true,"weekdays":false,"priorityRow":0}'
ports='{"rtspPort":554,"httpPort":80,"httpsPort":443}'
pub -r -t settings/osd/get -m "$osd"
pub -r -t settings/ports/get -m "$ports"
"$build/tools/ready_marker/SetSystemReady"

quenta_port=$(free_port)
PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
    2>"$scratch/quenta.log" &
pids+=($!)

path=/v1/settings/osd
wait_for_status "http://127.0.0.1:$quenta_port$path" 200 -u "api:$password"
cached=$(curl -s -u "api:$password" "http://127.0.0.1:$quenta_port$path")
echo "GET $path body: ${#cached} bytes"
baseline_port=$(free_port)
"$build/bench/quenta_bench_server" "$baseline_port" "$cached" &
pids+=($!)
wait_for_status "http://127.0.0.1:$baseline_port$path" 200
[ "$cached" = "$(curl -s "http://127.0.0.1:$baseline_port$path")" ] ||
    { echo "bodies differ" >&2; exit 1; }
token=$(printf 'api:%s' "$password" | base64 -w0)

# wrk's report: requests/s, p50 and p99 in milliseconds, requests, non-2xx answers.
report() {
    awk '
        function ms(v) {
            if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
            if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
            if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
            return v
        }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        $1 == "Requests/sec:" { rate = $2 }
        $2 == "requests" && $3 == "in" { count = $1 }
        $1 == "Non-2xx" { non2xx = $NF }
        END { printf "%s %.3f %.3f %s %s\n", rate, p50, p99, count, non2xx + 0 }'
}
measure_get() {
    wrk -t2 -c32 -d"$duration" --latency -H "Authorization: Basic $token" "$1" | report
}
# One connection, one PATCH after the other, for the given time.
measure_patch() {  # url, body
    cat >"$scratch/patch.lua" <<LUA
wrk.method = "PATCH"
wrk.body = '$2'
wrk.headers["Content-Type"] = "application/json"
LUA
    wrk -t1 -c1 -d"$3" --latency -s "$scratch/patch.lua" -H "Authorization: Basic $token" "$1" |
        report
}

read -r q_rate q_p50 q_p99 q_count q_non < <(measure_get "http://127.0.0.1:$quenta_port$path")
read -r b_rate b_p50 b_p99 b_count b_non < <(measure_get "http://127.0.0.1:$baseline_port$path")

# The peer: every set is answered by the section on its get topic, through one long-lived
# publisher reading its messages from a pipe.
mkfifo "$scratch/answers"
mosquitto_pub -p "$broker_port" -t settings/osd/get -l <"$scratch/answers" &
pids+=($!)
exec 3>"$scratch/answers"
# The subscriber is a process of its own (not a pipeline stage) so that the clean-up can end it.
mkfifo "$scratch/sets"
mosquitto_sub -p "$broker_port" -t settings/osd/set >"$scratch/sets" &
pids+=($!)
while read -r _; do
    echo "$osd" >&3
done <"$scratch/sets" &
pids+=($!)
sleep 0.5

read -r p_rate p_p50 p_p99 p_count p_non < <(measure_patch \
    "http://127.0.0.1:$quenta_port/v1/ports" '{"https_port":8443}' 5s)
# Another name than the one the peer publishes back: every PATCH is a change that waits.
osd_body=$(curl -s -u "api:$password" "http://127.0.0.1:$quenta_port/v1/settings/osd" |
    sed 's/"Gate"/"Door"/')
read -r o_rate o_p50 o_p99 o_count o_non < <(measure_patch \
    "http://127.0.0.1:$quenta_port/v1/settings/osd" "$osd_body" 5s)

# The peer's own time from a publish to its receipt, over the same broker.
peer_ms=$( { for _ in $(seq 20); do
    start=$(date +%s%N)
    mosquitto_sub -p "$broker_port" -t bench/echo -C 1 >/dev/null &
    sub=$!
    sleep 0.05
    sent=$(date +%s%N)
    pub -t bench/echo -m x
    wait "$sub"
    echo $(( ($(date +%s%N) - sent) / 1000 ))
done; } | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int(NR / 2) + 1] / 1000 }')

printf '%-22s %10s %9s %9s %9s %8s\n' target "req/s" "p50 ms" "p99 ms" requests non-2xx
printf '%-22s %10s %9s %9s %9s %8s\n' "GET osd Quenta" "$q_rate" "$q_p50" "$q_p99" "$q_count" \
    "$q_non"
printf '%-22s %10s %9s %9s %9s %8s\n' "GET osd baseline" "$b_rate" "$b_p50" "$b_p99" \
    "$b_count" "$b_non"
awk -v q="$q_rate" -v b="$b_rate" 'BEGIN { printf "ratio Quenta/baseline (req/s): %.2f\n", q / b }'
printf '%-22s %10s %9s %9s %9s %8s\n' "PATCH ports" "$p_rate" "$p_p50" "$p_p99" "$p_count" \
    "$p_non"
printf '%-22s %10s %9s %9s %9s %8s\n' "PATCH osd (waits)" "$o_rate" "$o_p50" "$o_p99" \
    "$o_count" "$o_non"
echo "peer publish-to-receive p50 (with mosquitto_pub start-up): $peer_ms ms"
