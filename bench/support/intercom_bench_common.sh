# The intercom program beside a Quenta bench, sourced after quenta_bench_common.sh. Builds
# ZorIntercomeV1 and the board simulator. start_intercom starts both (the intercom's pid in
# intercom; its output in $scratch/intercom.log); it is on the broker once wait_for_text finds
# "[I] OnConnect" there. start_quenta starts Quenta (quenta, url) and sets login to the intercom's
# factory REST account: the intercom writes the broker accounts anew from its own.
cmake --build "$build" -j "${PANEL_JOBS:-3}" --target ZorIntercomeV1 BoardSimulator
mkdir -p "$PANEL_ROOT/dev"

wait_for_text() {  # file, text, seconds
    for _ in $(seq $(($3 * 10))); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "no '$2' in $1" >&2
    return 1
}

# The intercom comes onto the broker once the board on its serial link has answered.
start_intercom() {
    "$build/tools/board_simulator/BoardSimulator" --link "$PANEL_ROOT/dev/ttyUSB0" \
        --mode-flags-interval 0 >"$scratch/board.log" 2>&1 &
    pids+=($!)
    wait_for_text "$scratch/board.log" ready 10
    PANEL_BROKER_PORT=$broker_port "$build/intercom/ZorIntercomeV1" \
        >"$scratch/intercom.log" 2>&1 &
    intercom=$!
    pids+=("$intercom")
}

start_quenta() {
    login="api_user:$(sed -n 's/^api_user_password=//p' "$PANEL_ROOT/etc/panel/factory-defaults.conf")"
    "$build/tools/ready_marker/SetSystemReady"
    quenta_port=$(free_port)
    PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
        2>"$scratch/quenta.log" >/dev/null &
    quenta=$!
    pids+=("$quenta")
    url="http://127.0.0.1:$quenta_port"
}

# Peak resident memory of a process, and its reset (for the steps measured apart).
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }
reset_peaks() { reset_peak "$quenta"; reset_peak "$intercom"; }
now() { date +%s.%N; }
