# The scratch ground the bench scripts share, sourced once they have set top, build and
# shm_prefix (and built SetSystemReady): a scratch folder (scratch) with a device root
# (PANEL_ROOT) holding the factory defaults, OS commands recorded in $scratch/commands.log and
# shared-memory names under shm_prefix. Whatever the bench starts goes into pids: on exit
# bench_stop_first runs when the bench defines it, the pids are stopped, the ready marker cleared
# and the scratch folder removed. free_port gives a free loopback port.
scratch=$(mktemp -d)
export PANEL_ROOT="$scratch/root"
export PANEL_COMMANDS="record:$scratch/commands.log"
export PANEL_SHM_PREFIX="$shm_prefix"
mkdir -p "$PANEL_ROOT/storage0" "$PANEL_ROOT/etc/panel"
cp "$top/storage/factory-defaults.conf" "$PANEL_ROOT/etc/panel/factory-defaults.conf"

pids=()
cleanup() {
    if declare -F bench_stop_first >/dev/null; then bench_stop_first; fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$build/tools/ready_marker/SetSystemReady" clear 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

free_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 30000))
        if [ -z "$(ss -Htln "sport = :$p")" ]; then
            echo "$p"
            return
        fi
    done
}
