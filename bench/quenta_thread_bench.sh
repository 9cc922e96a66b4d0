#!/usr/bin/env bash
# Quenta's one service thread. wrk (2 threads, 32 kept-alive connections, 10 s) against the cached
# GET /v1/settings/security/password_policy three times: alone; while a second client loops
# GET /v1/settings/account against a silent users service (only the broker and Quenta run, so
# each of those waits its 1000 ms for a users list that never comes); and with the same loop once
# ZorIntercomeV1 (on the board simulator) answers the users requests. Prints the cached GET's
# requests per second, p50, p99 and worst latency, and what the second client got.
#
# Builds Quenta, ZorIntercomeV1, BoardSimulator, SetSystemReady and the baseline in Release in its
# own build folder (QUENTA_THREAD_BENCH_BUILD, default build-quenta-thread-bench; PANEL_JOBS build
# jobs, default 3), runs a scratch broker and device root on free loopback ports and removes them
# afterwards. QUENTA_THREAD_BENCH_DURATION changes the 10 s. Not part of scripts/test.
#
# One run, 2026-12-14 22:58 UTC, 8-core AMD EPYC VM (23 GB) shared with other work (load average
# 6-8 during the run), Release build:
#                                       req/s    p50 ms    p99 ms  worst ms  non-2xx time-outs
#   nothing                          20625.90     1.580     5.540    14.170        0         0
#   account GETs, silent users         812.79     4.970  1010.000  1010.000        0         0
#   account GETs, intercom answers   15936.53     1.890     6.500    18.140        0         0
#   second client, silent users: 11 account GETs (200 x1, 500 x10), median 1005 ms, worst 1009 ms
#   second client, intercom answers: 189 account GETs (200 x189), median 3 ms, worst 7 ms
# The first account GET gets the kept list still waiting in Quenta. While one waits, no other
# request is served: beside the silent service the cached GET's rate falls to a twenty-fifth and
# its p99 to the 1000 ms wait. An earlier run under load 38-42 gave 11073 / 2589 / 8846 req/s
# with p99 486 / 996 / 185 ms.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup"
build=${QUENTA_THREAD_BENCH_BUILD:-$top/build-quenta-thread-bench}
duration=${QUENTA_THREAD_BENCH_DURATION:-10s}
shm_prefix="qtbench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
# shellcheck source-path=SCRIPTDIR source=support/intercom_bench_common.sh
. "$top/bench/support/intercom_bench_common.sh"
policy='{"pwdComplexity":true,"pwdMinLength":8,"autoLogout":0}'
pub -r -t settings/security/get -m "$policy"
"$build/tools/ready_marker/SetSystemReady"

quenta_port=$(free_port)
PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
    2>"$scratch/quenta.log" &
pids+=($!)
url="http://127.0.0.1:$quenta_port"
path=/v1/settings/security/password_policy
accounts=/v1/settings/account
login="api:$password"
wait_for_status "$url$path" 200 -u "$login"

# wrk's report of the cached GET: requests/s, p50, p99 and worst in milliseconds, non-2xx
# answers, time-outs. The time-out is well above the 1000 ms wait so that a held request is
# measured, not dropped.
measure() {
    wrk -t2 -c32 -d"$duration" --timeout 5s --latency \
        -H "Authorization: Basic $(printf '%s' "$login" | base64 -w0)" "$url$path" | awk '
        function ms(v) {
            if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
            if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
            if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
            return v
        }
        $1 == "Latency" && $2 != "Distribution" { worst = ms($4) }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        $1 == "Requests/sec:" { rate = $2 }
        $1 == "Non-2xx" { non2xx = $NF }
        $1 == "Socket" { timeouts = $NF }
        END { printf "%s %.3f %.3f %.3f %d %d\n", rate, p50, p99, worst, non2xx, timeouts }'
}

# The second client: one account GET after the other until told to stop, each line the status
# and the time taken.
account_loop() {  # output file
    while [ ! -e "$scratch/stop" ]; do
        curl -s -o /dev/null -m 10 -w '%{http_code} %{time_total}\n' -u "$login" "$url$accounts" \
            >>"$1" || true
    done
}
# Account GETs made, statuses with their counts, median and worst time in milliseconds.
account_summary() {  # file
    sort -k2 -n "$1" | awk '
        { status[$1]++; t[NR] = $2 }
        END {
            for (s in status) list = list sprintf("%s%s x%d", list == "" ? "" : ", ", s, status[s])
            printf "%d account GETs (%s), median %.0f ms, worst %.0f ms\n", NR, list,
                t[int((NR + 1) / 2)] * 1000, t[NR] * 1000
        }'
}
# The cached GET measured while the second client runs.
measure_beside_loop() {  # loop output file
    rm -f "$scratch/stop"
    account_loop "$1" &
    local loop=$!
    pids+=("$loop")
    sleep 0.3
    measure
    touch "$scratch/stop"
    wait "$loop"
}

read -r a_rate a_p50 a_p99 a_worst a_non a_out < <(measure)

# No users service runs: every account GET waits out its 1000 ms and answers 500.
read -r s_rate s_p50 s_p99 s_worst s_non s_out < <(measure_beside_loop "$scratch/silent.txt")

# The intercom program answers the users requests from here on. It rewrites the broker's password
# file from its own accounts, so the requests go as its factory api_user.
start_intercom
started=$SECONDS
login="api_user:$(sed -n 's/^api_user_password=//p' "$PANEL_ROOT/etc/panel/factory-defaults.conf")"
# Its start (board identity, accounts, sections) takes a few seconds.
until [ "$(curl -s -o /dev/null -w '%{http_code}' -u "$login" "$url$accounts")" = 200 ]; do
    if [ $SECONDS -ge $((started + 60)) ]; then
        echo "no account list from the intercom" >&2
        tail -20 "$scratch/intercom.log" >&2
        exit 1
    fi
    sleep 0.2
done
wait_for_status "$url$path" 200 -u "$login"

read -r i_rate i_p50 i_p99 i_worst i_non i_out < <(measure_beside_loop "$scratch/intercom.txt")

echo "cached GET $path, wrk -t2 -c32 $duration; beside it:"
row() { printf '%-32s %10s %9s %9s %9s %8s %9s\n' "$@"; }
row "" "req/s" "p50 ms" "p99 ms" "worst ms" non-2xx time-outs
row "nothing" "$a_rate" "$a_p50" "$a_p99" "$a_worst" "$a_non" "$a_out"
row "account GETs, silent users" "$s_rate" "$s_p50" "$s_p99" "$s_worst" "$s_non" "$s_out"
row "account GETs, intercom answers" "$i_rate" "$i_p50" "$i_p99" "$i_worst" "$i_non" "$i_out"
echo "second client, silent users: $(account_summary "$scratch/silent.txt")"
echo "second client, intercom answers: $(account_summary "$scratch/intercom.txt")"
