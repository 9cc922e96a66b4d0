#!/usr/bin/env bash
# Quenta's start-up: the time from the ready marker to the first answered HTTP request (an
# unauthenticated GET /v1/doors, answered 401), over QUENTA_STARTUP_ROUNDS starts (default 5) with
# the broker up and nobody answering the user list; prints each round and the median.
#
# Builds Quenta and SetSystemReady in Release in its own build folder (QUENTA_STARTUP_BUILD,
# default build-quenta-startup; PANEL_JOBS build jobs, default 3), runs a scratch broker and device
# root on free loopback ports and removes them afterwards. Not part of scripts/test.
# Release, shared 8-vCPU VM under load (load average 25), 2026-12-15, median of 5: before 2.30 s
# (a fixed 1 s pause opening the emergency sound publisher, 1 s waiting for a user list with the
# broker connection not yet started); 1.32 s without the pause; 0.34 s, then 0.18 s on today's
# main, once the user list request no longer waits on a connection not yet started (the rest:
# the ready marker's 200 ms polling and the set-up).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENTA_STARTUP_BUILD:-$top/build-quenta-startup}
rounds=${QUENTA_STARTUP_ROUNDS:-5}
shm_prefix="qstart$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"

times=()
for round in $(seq "$rounds"); do
    "$build/tools/ready_marker/SetSystemReady" clear 2>/dev/null || true
    quenta_port=$(free_port)
    PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
        2>"$scratch/quenta.log" >/dev/null &
    quenta=$!
    # Quenta waits for the marker: give it time to be there and waiting.
    sleep 0.5
    start=$(date +%s.%N)
    "$build/tools/ready_marker/SetSystemReady"
    served=""
    for _ in $(seq 3000); do
        if [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$quenta_port/v1/doors")" \
            = 401 ]; then
            served=$(date +%s.%N)
            break
        fi
        sleep 0.005
    done
    kill "$quenta"
    wait "$quenta" || true
    [ -n "$served" ] || { echo "round $round: Quenta never answered" >&2; exit 1; }
    seconds=$(awk -v a="$start" -v b="$served" 'BEGIN { printf "%.3f", b - a }')
    echo "round $round: ready marker to first answer $seconds s"
    times+=("$seconds")
done
printf '%s\n' "${times[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "median over %d rounds: %.3f s\n", NR, v[int((NR + 1) / 2)] }'
