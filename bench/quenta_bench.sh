#!/usr/bin/env bash
# REST API bench. wrk (2 threads, 32 kept-alive connections, 10 s) against Quenta with an
# authenticated GET of a cached section (the password policy), then in the same run against
# quenta_bench_server, the least libwebsockets server answering the same status and body. Prints requests per second, p50 and p99 latency of both and the ratio of the rates.
#
# Builds Quenta, SetSystemReady and the baseline in Release in its own build folder
# (QUENTA_BENCH_BUILD, default build-quenta-bench; PANEL_JOBS build jobs, default 3), runs a
# scratch broker and device root on free loopback ports and removes them afterwards.
# QUENTA_BENCH_DURATION changes the 10 s. Not part of scripts/test: it takes half a minute.
# Release, shared 8-vCPU VM, 2026-12-15, paired rounds (Quenta/baseline req/s, Quenta's p99):
# before 0.45 / 0.56 / 0.52, p99 3.3-4.4 ms; after (routes matched in place, the two audit lines
# written together, small answers in one write from the request callback) 1.07 / 0.71 / 0.84 /
# 1.04 / 0.89 (median 0.89), p99 3.5-4.4 ms. With a system log listening on /dev/log (the bench
# run in a mount namespace of its own): socat as the daemon 0.27-0.43 before, 0.41-0.48 after
# (socat at a full core: it is the limit); a daemon that reads 64 records at a time 0.51-0.81
# after, a quarter of Quenta's time then in the kernel's datagram sends waking the daemon.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup"
build=${QUENTA_BENCH_BUILD:-$top/build-quenta-bench}
duration=${QUENTA_BENCH_DURATION:-10s}
shm_prefix="qbench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
policy='{"pwdComplexity":true,"pwdMinLength":8,"autoLogout":0}'
mosquitto_pub -p "$broker_port" -r -t settings/security/get -m "$policy"
"$build/tools/ready_marker/SetSystemReady"

quenta_port=$(free_port)
PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
    2>"$scratch/quenta.log" &
pids+=($!)
baseline_port=$(free_port)
"$build/bench/quenta_bench_server" "$baseline_port" "$policy" &
pids+=($!)

path=/v1/settings/security/password_policy
wait_for_status "http://127.0.0.1:$quenta_port$path" 200 -u "api:$password"
wait_for_status "http://127.0.0.1:$baseline_port$path" 200
[ "$(curl -s -u "api:$password" "http://127.0.0.1:$quenta_port$path")" = \
    "$(curl -s "http://127.0.0.1:$baseline_port$path")" ] || { echo "bodies differ" >&2; exit 1; }
token=$(printf 'api:%s' "$password" | base64 -w0)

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

read -r q_rate q_p50 q_p99 q_answers < <(measure "http://127.0.0.1:$quenta_port$path")
read -r b_rate b_p50 b_p99 b_answers < <(measure "http://127.0.0.1:$baseline_port$path")

printf '%-10s %12s %10s %10s %10s\n' target "req/s" "p50 ms" "p99 ms" "non-2xx"
printf '%-10s %12s %10s %10s %10s\n' Quenta "$q_rate" "$q_p50" "$q_p99" "$q_answers"
printf '%-10s %12s %10s %10s %10s\n' baseline "$b_rate" "$b_p50" "$b_p99" "$b_answers"
awk -v q="$q_rate" -v b="$b_rate" 'BEGIN { printf "ratio Quenta/baseline (req/s): %.2f\n", q / b }'
