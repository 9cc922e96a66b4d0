#!/usr/bin/env bash
# The panel at rest. Starts the six programs, the broker launcher Postrel and the board simulator
# as scripts/run does (scratch root, commands recorded, no camera frame), plus a bare libmosquitto
# client (mosquitto_sub on a topic nobody uses) on the same broker. Once all are up and settled it
# measures each over the same period: processor time in ms per second (the run time of all its
# threads, from /proc/<pid>/task/*/schedstat) and wake-ups per second (their voluntary context
# switches).
#
# usage: bench/idle_bench.sh [seconds]   (the period, default 60; IDLE_BENCH_PERIOD too)
# Builds in Release in its own folder (IDLE_BENCH_BUILD, default build-idle-bench; PANEL_JOBS build
# jobs, default 3); a folder already configured is built from the sources it was configured with,
# so an older checkout can be measured the same way. IDLE_BENCH_SETTLE (default 10) seconds pass
# between start-up and the measure. Not part of scripts/test: it takes over a minute.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${IDLE_BENCH_BUILD:-$top/build-idle-bench}
period=${1:-${IDLE_BENCH_PERIOD:-60}}
settle=${IDLE_BENCH_SETTLE:-10}
if [ ! -f "$build/CMakeCache.txt" ]; then
    "$top/scripts/setup"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPANEL_TESTS=OFF \
        -DPANEL_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${PANEL_JOBS:-3}" --target ZorIntercomeV1 BoardSimulator Marlisk \
    Chimora Pictorel Updater Quenta Postrel SetSystemReady >/dev/null

shm_prefix="idle$$_"
# shellcheck source-path=SCRIPTDIR source=support/bench_scratch_common.sh
. "$top/bench/support/bench_scratch_common.sh"
root="$PANEL_ROOT"
mkdir -p "$root/storage1" "$root/var/run" "$root/dev" "$root/proc" "$root/usr/sounds" \
    "$scratch/frames"

quenta=
# Quenta ends cleanly on SIGINT alone.
bench_stop_first() {
    if [ -n "$quenta" ]; then kill -INT "$quenta" 2>/dev/null || true; fi
}

wait_for() {  # seconds, command...
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "idle_bench: gave up waiting for: $*" >&2
    return 1
}

port=$(free_port)
http_port=$(free_port)
export PANEL_BROKER_PORT=$port PANEL_HTTP_PORT=$http_port
"$build/tools/postrel/Postrel" --port "$port" --root "$root" --commands "$scratch/commands.log" \
    --dir "$scratch/postrel" >"$scratch/postrel.log" 2>&1 &
postrel=$!
pids+=("$postrel")
wait_for 10 grep -q '^waiting' "$scratch/postrel.log"
"$build/tools/board_simulator/BoardSimulator" --link "$root/dev/ttyUSB0" >"$scratch/board.log" 2>&1 &
pids+=($!)
wait_for 10 test -e "$root/dev/ttyUSB0"
"$build/intercom/ZorIntercomeV1" 2>"$scratch/intercom.log" &
intercom=$!
pids+=("$intercom")
PANEL_LAN_WAITS=1000,1000 "$build/sysconfig/Marlisk" 2>"$scratch/marlisk.log" &
marlisk=$!
pids+=("$marlisk")
PANEL_FRAMES="$scratch/frames" "$build/services/sound/Chimora" 2>"$scratch/chimora.log" &
chimora=$!
pids+=("$chimora")
PANEL_FRAMES="$scratch/frames" "$build/services/images/Pictorel" 2>"$scratch/pictorel.log" &
pictorel=$!
pids+=("$pictorel")
echo "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait" >"$root/proc/cmdline"
# The running image's header (version 1.00.0) and an empty fallback partition.
python3 - "$root/dev/mtdblock2" <<'PY'
import struct, sys
header = bytearray(65536)
struct.pack_into("<IIIIIII", header, 4, 0xA694F08E, 0, 1, 0, 0, 0x10000, 0x10000)
struct.pack_into("<I", header, 40, 1)
open(sys.argv[1], "wb").write(header)
PY
truncate -s $((0xE30000)) "$root/dev/mtdblock3"
"$build/services/updater/Updater" >"$scratch/updater.log" 2>&1 &
updater=$!
pids+=("$updater")
PANEL_FRAMES="$scratch/frames" "$build/api/Quenta" 2>"$scratch/quenta.log" &
quenta=$!

admin_password=$(sed -n 's/^admin_password=//p' "$root/etc/panel/factory-defaults.conf")
wait_for 60 grep -q '^started' "$scratch/postrel.log"
wait_for 60 sh -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:$http_port/v1/doors)\" = 401 ]"
wait_for 30 mosquitto_pub -p "$port" -u admin -P "$admin_password" -t idle/bench -m up
mosquitto_sub -p "$port" -u admin -P "$admin_password" -t idle/bench/quiet >/dev/null 2>&1 &
bare=$!
pids+=("$bare")
broker=$(pgrep -P "$postrel" mosquitto | head -n 1)
sleep "$settle"

# Run time (ns) and voluntary switches of all threads of a process. Printed with %.0f: mawk's %d
# stops at 2^31, which a run time passes after 2.15 s.
cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'
}
wakes() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches:/ { s += $2 } END { printf "%.0f", s }'
}
names=(ZorIntercomeV1 Quenta Marlisk Pictorel Chimora Updater Postrel "mosquitto(broker)"
    "bare-libmosquitto-client")
watched=("$intercom" "$quenta" "$marlisk" "$pictorel" "$chimora" "$updater" "$postrel" "$broker"
    "$bare")
declare -a cpu0 wake0
for i in "${!watched[@]}"; do
    cpu0[i]=$(cpu_ns "${watched[i]}")
    wake0[i]=$(wakes "${watched[i]}")
done
start=$(date +%s.%N)
sleep "$period"
elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
printf "%-26s %12s %12s   (at rest over %.1f s)\n" program cpu_ms_per_s wakeups_per_s "$elapsed"
for i in "${!watched[@]}"; do
    p=${watched[i]}
    if [ ! -d "/proc/$p" ]; then
        printf "%-26s %12s %12s\n" "${names[i]}" ended ended
        continue
    fi
    cpu=$(echo "($(cpu_ns "$p") - ${cpu0[i]}) / 1000000 / $elapsed" | bc -l)
    wake=$(echo "($(wakes "$p") - ${wake0[i]}) / $elapsed" | bc -l)
    printf "%-26s %12.2f %12.1f\n" "${names[i]}" "$cpu" "$wake"
done
