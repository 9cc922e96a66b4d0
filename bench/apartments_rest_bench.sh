#!/usr/bin/env bash
# Apartment, key and code listings over REST with a full directory. The intercom program (its board
# on the simulator) is filled through "aliases/add" with APARTMENTS_BENCH_COUNT aliases (default
# 50000: half as many apartments, each an item with its numbers and key and one with its code; one
# apartment in 25 on a handset line). Then GET /v1/apartments, /v1/rfids_all and /v1/codes_all
# one after another: status, time, body size, listed entries, CPU seconds and peak resident set
# (VmHWM) of Quenta and of ZorIntercomeV1. Then how long a GET /v1/rfids/<key> (the last
# apartment's key: one search, then 404) sent 100 ms after GET /v1/apartments started waits on
# Quenta's single service thread, beside its time alone.
#
# Builds Quenta, ZorIntercomeV1, the board simulator, SetSystemReady and the baseline in Release in
# its own build folder (APARTMENTS_BENCH_BUILD, default build-apartments-bench; PANEL_JOBS build
# jobs, default 3), runs a scratch broker and device root on free loopback ports and removes them
# afterwards. APARTMENTS_BENCH_LIMIT bounds each listing (default 600 s). Not part of
# scripts/test: with 50000 aliases it takes a quarter of an hour.
# Release, shared 8-vCPU VM, 2026-12-14, 50000: apartments 267 s 4.47 MB, rfids_all 262 s 1.59 MB,
# codes_all 276 s 1.76 MB (Quenta 3 CPU-s, 37-42 MiB; intercom 48-53 CPU-s, 57 MiB); lookup 165 ms
# alone, 285 s behind. With set_tcp_nodelay on the broker (now the default): each listing 52 s,
# lookup 98 ms alone, 50.4 s behind.
# 2026-12-15, directory held in memory with an index, 150 a page (VM under heavy load), at 5000 /
# 20000 / 50000: apartments 0.38 / 0.38 / 2.90 s, rfids_all 0.06 / 0.23 / 1.53 s, codes_all 0.07 /
# 0.40 / 0.92 s (intercom 15.5 / 29.9 / 57.7 MiB); lookup 5 / 27 / 26 ms alone, 4 / 399 / 1544 ms
# behind; filled in 1.7 / 4.7 / 21.5 s.
# 2026-12-15, 20000 apartments, answered buffers freed and the heap trimmed after a large answer:
# Quenta's resident set 10.6 MiB before the listings, 22.5 after apartments, 24.6 after rfids_all,
# 31.4 after codes_all: the aliases client keeps the last loaded lists until the next walk.
# 2026-12-15, batches added to the checked file without decoding the directory, large buffers in
# their own mappings (VM loaded by other builds), at 5000 / 20000 / 50000: apartments 0.08 / 0.85
# / 0.81 s, rfids_all 0.06 / 0.70 / 0.54 s, codes_all 0.09 / 1.20 / 0.53 s; intercom peak 15.3 /
# 18.3 / 23.8 MiB; lookup 4 / 9 / 19 ms alone, 1 / 301 / 354 ms behind; filled in 0.4 / 5.0 /
# 2.8 s.
# 2026-12-15, 20000 apartments, the aliases client handing its lists over and the heap trimmed
# after a large walk: Quenta's resident set 10.6 MiB before the listings, 12.5 after apartments,
# 11.5 after rfids_all, 11.6 after codes_all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${APARTMENTS_BENCH_BUILD:-$top/build-apartments-bench}
count=${APARTMENTS_BENCH_COUNT:-50000}
count=$((count - count % 2))
batch=5000
# The longest a listing may take, its transfer included.
limit=${APARTMENTS_BENCH_LIMIT:-600}
shm_prefix="abench$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
# shellcheck source-path=SCRIPTDIR source=support/intercom_bench_common.sh
. "$top/bench/support/intercom_bench_common.sh"
start_intercom

# Every notice of a changed list, in one file, so that no notice is missed between two batches.
mosquitto_sub -p "$broker_port" -t aliases/list/changed >"$scratch/changed.log" &
pids+=($!)
wait_for_text "$scratch/intercom.log" "[I] OnConnect" 60

# Items of apartments first .. first+n-1 as the "settings" of an add.
items() {
    awk -v first="$1" -v n="$2" 'BEGIN {
        for (a = first; a < first + n; ++a) {
            ct = a % 25 == 0 ? 1 : 0
            sip = 200000 + a
            v = ct == 1 ? (1 + a % 1000) ";" sip : sip
            # Keys scattered over twelve decimal digits (a multiplier coprime to 10^12).
            card = sprintf("04%012.0f", (a * 2654435761) % 1000000000000)
            printf "%s{\"k\":\"%d\",\"v\":\"%s\",\"ct\":%d,\"uc\":\"\",\"akc\":\"%s\",\"os\":1,\"dtuc\":0}",
                (a > first ? "," : ""), 100 + a, v, ct, card
            printf ",{\"k\":\"%d\",\"v\":\"\",\"ct\":%d,\"uc\":\"%d\",\"akc\":\"\",\"os\":1,\"dtuc\":0}",
                100 + a, ct, 100000 + a
        }
    }'
}
card_of() { awk -v a="$1" 'BEGIN { printf "04%012.0f", (a * 2654435761) % 1000000000000 }'; }

apartments=$((count / 2))
per_batch=$((batch / 2))
fill_start=$(date +%s.%N)
for ((first = 0; first < apartments; first += per_batch)); do
    n=$((apartments - first < per_batch ? apartments - first : per_batch))
    notices=$(wc -l <"$scratch/changed.log")
    printf '{"username":"admin","interface":2,"settings":[%s]}' "$(items "$first" "$n")" \
        >"$scratch/batch.json"
    pub -t aliases/add -f "$scratch/batch.json"
    for _ in $(seq 1200); do
        [ "$(wc -l <"$scratch/changed.log")" -gt "$notices" ] && break
        sleep 0.1
    done
    [ "$(wc -l <"$scratch/changed.log")" -gt "$notices" ] ||
        { echo "no notice for the batch from apartment $first" >&2; exit 1; }
done
fill_end=$(date +%s.%N)

start_quenta
# Answered only once Quenta's client and the intercom both take the aliases topics.
wait_for_status "$url/v1/apartments/100" 200 -u "$login"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_s=$(getconf CLK_TCK)
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

echo "aliases: $count ($apartments apartments), filled in" \
    "$(awk -v a="$fill_start" -v b="$fill_end" 'BEGIN { printf "%.1f", b - a }') s" \
    "in batches of $batch"
# "answer s" is the time to the first byte of the answer (the handler's work), "time s" the whole
# transfer; a body shorter than its Content-Length is marked "cut".
# "Quenta RSS" is its resident set just before the request and half a second after the answer.
printf '%-16s %6s %9s %9s %11s %9s %8s %11s %11s %23s %11s %11s\n' route status "answer s" \
    "time s" "body bytes" "of bytes" entries "Quenta cpu" "Quenta HWM" "Quenta RSS before/after" \
    "ZorI. cpu" "ZorI. HWM"
for path in /v1/apartments /v1/rfids_all /v1/codes_all; do
    reset_peak "$quenta"
    reset_peak "$intercom"
    r0=$(rss_kb "$quenta")
    q0=$(cpu_ticks "$quenta")
    i0=$(cpu_ticks "$intercom")
    read -r status answer seconds bytes < <(curl -s -o "$scratch/body.json" -D "$scratch/head" \
        --max-time "$limit" -u "$login" \
        -w '%{http_code} %{time_starttransfer} %{time_total} %{size_download}\n' "$url$path" ||
        true)
    q1=$(cpu_ticks "$quenta")
    i1=$(cpu_ticks "$intercom")
    sleep 0.5
    r1=$(rss_kb "$quenta")
    length=$(awk 'tolower($1) == "content-length:" { print $2 + 0 }' "$scratch/head")
    entries=$(grep -o '"door_access"' "$scratch/body.json" | wc -l)
    awk -v p="$path" -v st="$status" -v a="$answer" -v s="$seconds" -v b="$bytes" \
        -v l="${length:-0}" -v e="$entries" -v qc=$((q1 - q0)) -v ic=$((i1 - i0)) \
        -v t="$ticks_per_s" -v qh="$(hwm_kb "$quenta")" -v ih="$(hwm_kb "$intercom")" \
        -v r0="$r0" -v r1="$r1" 'BEGIN {
            printf "%-16s %6s %9.2f %9.2f %11d %9d%s %8d %9.2f s %7.1f MiB %9.1f / %5.1f MiB %9.2f s %7.1f MiB\n",
                p, st, a, s, b, l, (b < l ? " cut" : "    "), e, qc / t, qh / 1024, r0 / 1024,
                r1 / 1024, ic / t, ih / 1024 }'
done

# A request behind a listing on the one service thread, and alone.
key=$(card_of $((apartments - 1)))
lookup() {
    curl -s -o /dev/null -u "$login" -w '%{http_code} %{time_total}\n' "$url/v1/rfids/$key"
}
read -r status alone < <(lookup)
printf '%-46s %6s %9.0f ms\n' "GET /v1/rfids/<key> alone:" "$status" \
    "$(awk -v t="$alone" 'BEGIN { print t * 1000 }')"
curl -s -o /dev/null --max-time "$limit" -u "$login" "$url/v1/apartments" &
holder=$!
sleep 0.1
read -r status waited < <(lookup)
# A cut body would hold the connection open until the server's time-out.
kill "$holder" 2>/dev/null || true
wait "$holder" || true
printf '%-46s %6s %9.0f ms\n' "GET /v1/rfids/<key> 100 ms after /v1/apartments:" "$status" \
    "$(awk -v t="$waited" 'BEGIN { print t * 1000 }')"
