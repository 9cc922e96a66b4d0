#!/usr/bin/env bash
# Directory tables over REST, with Quenta beside the intercom program (its board on the
# simulator). An alias table of NETWORK_LISTS_BENCH_ROWS rows (default 50000) is uploaded to
# POST /v1/aliases/import into an empty directory while a GET /v1/codes/1234 goes out every
# 200 ms: time, "aliases/add" batches, peak resident set (VmHWM) of Quenta and ZorIntercomeV1, and
# the median and longest answer time of those GETs (they wait for the single service thread).
# Then GET /v1/aliases/export of that directory (time, size, the same peaks), and a 1000-row line
# settings table exported and imported back (time).
#
# Builds Quenta, ZorIntercomeV1, the board simulator, SetSystemReady and the baseline in Release in
# its own build folder (NETWORK_LISTS_BENCH_BUILD, default build-network-lists-bench; PANEL_JOBS
# build jobs, default 3), runs a scratch broker and device root on free loopback ports and
# removes them afterwards. Not part of scripts/test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${NETWORK_LISTS_BENCH_BUILD:-$top/build-network-lists-bench}
rows=${NETWORK_LISTS_BENCH_ROWS:-50000}
shm_prefix="nlbench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
# shellcheck source-path=SCRIPTDIR source=support/intercom_bench_common.sh
. "$top/bench/support/intercom_bench_common.sh"

start_intercom
mosquitto_sub -p "$broker_port" -t aliases/add -F '%l' >"$scratch/added.log" &
pids+=($!)
wait_for_text "$scratch/intercom.log" "[I] OnConnect" 60

start_quenta
wait_for_status "$url/v1/apart_ranges" 200 -u "$login"

printf '%-30s %6s %9s %11s %13s %15s\n' step status seconds "body bytes" "Quenta KiB" \
    "intercom KiB"
report() {  # step, status, start, end, body bytes
    awk -v step="$1" -v status="$2" -v s="$3" -v e="$4" -v bytes="$5" \
        -v q="$(hwm_kb "$quenta")" -v i="$(hwm_kb "$intercom")" 'BEGIN {
        printf "%-30s %6s %9.3f %11d %13d %15d\n", step, status, e - s, bytes, q, i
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

# One GET every 200 ms while the upload runs: each answer time in seconds, one a line.
probe() {
    while [ ! -e "$scratch/probe.stop" ]; do
        curl -s -m 120 -o /dev/null -w '%{time_total}\n' -u "$login" "$url/v1/codes/1234" \
            >>"$scratch/probe.log" || true
        sleep 0.2
    done
}
: >"$scratch/probe.log"
reset_peaks
probe &
prober=$!
start=$(now)
status=$(curl -s -m 1800 -o "$scratch/body" -w '%{http_code}' -u "$login" \
    -F "file=@$scratch/aliases.csv" "$url/v1/aliases/import")
end=$(now)
touch "$scratch/probe.stop"
wait "$prober" || true
report "alias import ($rows rows)" "$status" "$start" "$end" "$(stat -c %s "$scratch/body")"
echo "  aliases/add batches: $(wc -l <"$scratch/added.log")"
sort -g "$scratch/probe.log" | awk '{ t[NR] = $1 } END {
    if (NR == 0) { print "  GET /v1/codes/1234 meanwhile: none answered"; exit }
    printf "  GET /v1/codes/1234 meanwhile: %d, median %.3f s, longest %.3f s\n", NR,
        NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2, t[NR]
}'

reset_peaks
start=$(now)
status=$(curl -s -m 600 -o "$scratch/aliases-out.csv" -w '%{http_code}' -u "$login" \
    "$url/v1/aliases/export")
end=$(now)
report "alias export" "$status" "$start" "$end" "$(stat -c %s "$scratch/aliases-out.csv")"
echo "  rows: $(($(wc -l <"$scratch/aliases-out.csv") - 1))"

# The line settings: the first 1000 rows of the export, a louder ring on each, back in.
start=$(now)
status=$(curl -s -m 600 -o "$scratch/settings.csv" -w '%{http_code}' -u "$login" \
    "$url/v1/aliases/settings/export")
end=$(now)
report "settings export" "$status" "$start" "$end" "$(stat -c %s "$scratch/settings.csv")"
echo "  rows: $(($(wc -l <"$scratch/settings.csv") - 1))"
awk -F';' -v OFS=';' 'NR == 1 { print; next }
    NR <= 1001 { $3 = ($3 + 1) % 7; print }' \
    "$scratch/settings.csv" >"$scratch/settings-in.csv"
start=$(now)
status=$(curl -s -m 600 -o "$scratch/body" -w '%{http_code}' -u "$login" \
    -F "file=@$scratch/settings-in.csv" "$url/v1/aliases/settings/import")
end=$(now)
report "settings import ($(($(wc -l <"$scratch/settings-in.csv") - 1)) rows)" "$status" \
    "$start" "$end" "$(stat -c %s "$scratch/body")"
[ "$status" = 200 ] || cat "$scratch/body" >&2
