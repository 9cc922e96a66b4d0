# The set-up the Quenta benches share, sourced once they have set top, build and shm_prefix.
# Builds Quenta, SetSystemReady and the baseline in Release in build (PANEL_JOBS build jobs,
# default 3), makes the scratch ground of bench_scratch_common.sh (scratch device root with the
# factory defaults, pids stopped on exit, free_port), starts a scratch broker on a free loopback
# port (broker_port; pub publishes to it) and gives the REST user "api" a fresh password
# (password).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPANEL_TESTS=OFF \
    -DPANEL_BENCH=ON >/dev/null
cmake --build "$build" -j "${PANEL_JOBS:-3}" --target Quenta SetSystemReady quenta_bench_server

# shellcheck source=support/bench_scratch_common.sh
. "$top/bench/support/bench_scratch_common.sh"

wait_for_status() {  # url, wanted status, curl options...
    local url=$1 wanted=$2
    shift 2
    # Up to 30 s: on a loaded machine the programs' start-up alone can take several.
    for _ in $(seq 300); do
        [ "$(curl -s -o /dev/null -w '%{http_code}' "$@" "$url")" = "$wanted" ] && return 0
        sleep 0.1
    done
    echo "no $wanted from $url" >&2
    return 1
}

broker_port=$(free_port)
cat >"$scratch/mosquitto.conf" <<CONF
listener $broker_port 127.0.0.1
allow_anonymous true
persistence false
set_tcp_nodelay true
user root
CONF
mosquitto -c "$scratch/mosquitto.conf" >"$scratch/mosquitto.log" 2>&1 &
pids+=($!)
pub() { mosquitto_pub -p "$broker_port" "$@"; }

password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
(umask 077 && echo "api:$password" >"$PANEL_ROOT/storage0/Postrel.passwd")
for _ in $(seq 50); do
    pub -r -t users/list -m '[{"name":"api","role":40,"rights":0,"password":"****"}]' \
        2>/dev/null && break
    sleep 0.1
done
