#!/usr/bin/env bash
# Alias table import and log reading over REST, with Quenta beside the intercom program (its board
# on the simulator). An alias table of LOGS_UPLOADS_BENCH_ROWS rows (default 50000) uploaded to
# POST /v1/aliases/import: time, rows/s, the "aliases/add" batches, peak resident set (VmHWM) of
# Quenta and of ZorIntercomeV1. Then GET /v1/log/calling with 1000 entries in the intercom's
# calling log, and POST /v1/log/system over a 4 MB system log, whole and filtered: status, time,
# body size and the same peaks. Each peak is reset before its step. A system log's time includes
# the 1000 ms of silence by which Quenta knows the transfer has ended.
#
# Builds Quenta, ZorIntercomeV1, the board simulator, SetSystemReady and the baseline in Release in
# its own build folder (LOGS_UPLOADS_BENCH_BUILD, default build-logs-uploads-bench; PANEL_JOBS
# build jobs, default 3), runs a scratch broker and device root on free loopback ports and
# removes them afterwards. Not part of scripts/test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${LOGS_UPLOADS_BENCH_BUILD:-$top/build-logs-uploads-bench}
rows=${LOGS_UPLOADS_BENCH_ROWS:-50000}
shm_prefix="lubench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
# shellcheck source-path=SCRIPTDIR source=support/intercom_bench_common.sh
. "$top/bench/support/intercom_bench_common.sh"
mkdir -p "$PANEL_ROOT/storage0/log"

start_intercom
mosquitto_sub -p "$broker_port" -t aliases/add -F '%l' >"$scratch/added.log" &
pids+=($!)
wait_for_text "$scratch/intercom.log" "[I] OnConnect" 60

start_quenta
# Answered only once Quenta's client and the intercom's log service both take their topics.
wait_for_status "$url/v1/log/calling" 200 -u "$login"

printf '%-26s %6s %9s %11s %11s %13s %15s\n' step status seconds "body bytes" "rows/s" \
    "Quenta KiB" "intercom KiB"
report() {  # step, status, start, end, body bytes, rows
    awk -v step="$1" -v status="$2" -v s="$3" -v e="$4" -v bytes="$5" -v rows="$6" \
        -v q="$(hwm_kb "$quenta")" -v i="$(hwm_kb "$intercom")" 'BEGIN {
        rate = rows > 0 ? sprintf("%.0f", rows / (e - s)) : "-"
        printf "%-26s %6s %9.3f %11d %11s %13d %15d\n", step, status, e - s, bytes, rate, q, i
    }'
}

# The alias table: distinct apartments and numbers, a code on every hundredth row.
awk -v n="$rows" 'BEGIN {
    printf "k;v;ct;uc;akc;os;dtuc\r\n"
    for (i = 0; i < n; ++i) {
        printf "%d;%d;%d;%s;;%d;0\r\n", 100 + i, 200000 + i, i % 25 == 0 ? 1 : 0,
            i % 100 == 0 ? 300000 + i : "", 1 + i % 3
    }
}' >"$scratch/aliases.csv"
reset_peaks
start=$(now)
status=$(curl -s -m 600 -o "$scratch/body" -w '%{http_code}' -u "$login" \
    -F "file=@$scratch/aliases.csv" "$url/v1/aliases/import")
end=$(now)
report "alias import ($rows rows)" "$status" "$start" "$end" "$(stat -c %s "$scratch/body")" "$rows"
echo "  aliases/add batches: $(wc -l <"$scratch/added.log")"

# The calling log as the intercom keeps it: a JSON array of 1000 records.
awk 'BEGIN {
    printf "["
    for (i = 0; i < 1000; ++i) {
        printf "%s{\"tm\":\"14-12-2026 %02d:%02d:%02d\",\"k\":\"%d\",\"v\":\"%d\",\"ct\":%d,\"cs\":%d,\"d\":%d}",
            (i > 0 ? "," : ""), i / 3600 % 24, i / 60 % 60, i % 60, 100 + i, 200000 + i,
            i % 3 == 0 ? 100 : 0, 1 + i % 2, i % 7
    }
    printf "]"
}' >"$PANEL_ROOT/storage0/CallingLog.dat"
reset_peaks
start=$(now)
status=$(curl -s -m 60 -o "$scratch/body" -w '%{http_code}' -u "$login" "$url/v1/log/calling")
end=$(now)
report "calling log (1000)" "$status" "$start" "$end" "$(stat -c %s "$scratch/body")" 0
echo "  entries: $(grep -o '"datetime"' "$scratch/body" | wc -l)"

# A 4 MB system log, one line in ten carrying the filter's word.
awk 'BEGIN {
    for (i = 0; size < 4194304; ++i) {
        line = sprintf("Dec 14 10:%02d:%02d panel intercom[812]: bench line %d%s", i / 60 % 60,
            i % 60, i, i % 10 == 0 ? " beta" : " alpha")
        print line
        size += length(line) + 1
    }
}' >"$PANEL_ROOT/storage0/log/messages"
for filter in "" beta; do
    reset_peaks
    start=$(now)
    status=$(curl -s -m 120 -o "$scratch/body" -w '%{http_code}' -u "$login" -X POST \
        -H 'Content-Type: application/json' --data "{\"filter\":\"$filter\"}" \
        "$url/v1/log/system")
    end=$(now)
    report "system log 4 MB (\"$filter\")" "$status" "$start" "$end" \
        "$(stat -c %s "$scratch/body")" 0
done
