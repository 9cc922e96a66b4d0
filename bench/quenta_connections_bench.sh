#!/usr/bin/env bash
# Quenta under a flood of idle connections. One LAN host (127.0.0.2) opens connections without
# sending anything, QUENTA_FLOOD_BATCH at a time (default 2000), closing each batch after a
# second, QUENTA_FLOOD_TOTAL in all (default 21000); meanwhile another host asks GET /v1/doors
# without credentials once a batch. Prints Quenta's RSS before, at its peak during the flood and
# two seconds after it, how many connections the program accepted and held, and the slowest
# answer to the other host.
#
# Builds Quenta and SetSystemReady in Release in its own build folder (QUENTA_BENCH_BUILD,
# default build-quenta-bench; PANEL_JOBS build jobs, default 3), runs a scratch broker and device
# root on free loopback ports and removes them afterwards. Not part of scripts/test.
# Release, shared 8-vCPU VM, 2026-12-16, defaults: before the caps Quenta held all 2000 of a
# batch, RSS 10.7 MiB before, 40.7 MiB at the peak and still 40.7 MiB after the flood, slowest
# answer to the other host 304 ms; with the caps it held 48, RSS 10.8 / 11.1 / 10.9 MiB, slowest
# answer 61 ms.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup"
build=${QUENTA_BENCH_BUILD:-$top/build-quenta-bench}
shm_prefix="qflood$$_"
# shellcheck source-path=SCRIPTDIR source=support/quenta_bench_common.sh
. "$top/bench/support/quenta_bench_common.sh"
"$build/tools/ready_marker/SetSystemReady"

quenta_port=$(free_port)
PANEL_BROKER_PORT=$broker_port PANEL_HTTP_PORT=$quenta_port "$build/api/Quenta" \
    2>"$scratch/quenta.log" &
quenta=$!
pids+=("$quenta")
wait_for_status "http://127.0.0.1:$quenta_port/v1/doors" 401

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$quenta/status"; }
rss_before=$(rss)
/usr/bin/python3 - "$quenta_port" "$quenta" "${QUENTA_FLOOD_TOTAL:-21000}" \
    "${QUENTA_FLOOD_BATCH:-2000}" <<'PY'
import socket, sys, time
port, pid, total, batch = (int(a) for a in sys.argv[1:5])
def rss():
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
peak, held, slowest, opened = rss(), 0, 0.0, 0
while opened < total:
    clients = []
    for _ in range(min(batch, total - opened)):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        clients.append(s)
    opened += len(clients)
    started = time.monotonic()
    other = socket.create_connection(("127.0.0.1", port), timeout=30)
    other.sendall(b"GET /v1/doors HTTP/1.1\r\nHost: panel\r\nConnection: close\r\n\r\n")
    while other.recv(4096):
        pass
    other.close()
    slowest = max(slowest, time.monotonic() - started)
    time.sleep(1)
    peak = max(peak, rss())
    # Held: nothing came yet. Refused ones were closed (after a 503) or reset.
    alive = 0
    for s in clients:
        try:
            s.recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    held = max(held, alive)
    for s in clients:
        s.close()
print(f"Quenta RSS peak {peak} kB; connections held at once {held}; "
      f"slowest answer to another host {slowest * 1000:.0f} ms")
PY
sleep 2
rss_after=$(rss)
echo "Quenta RSS before ${rss_before} kB, after the flood ${rss_after} kB"
