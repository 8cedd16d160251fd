#!/usr/bin/env bash
# Probe round-trip time on loopback against the test peer, median of 20 probes, beside the round trip of a
# plain TCP echo on loopback and the engines' own work for one probe (both sides, in-process), measured in the
# same run, and beside the same exchange written on plain sockets with the same cryptography: what is left over
# is the links and the loops. Goal: a median of at most 0.5 ms.
# A probe is sent after a pause (the wait for the announce) to a peer that has been idle, so the echo is also
# timed after a pause of its own: caches gone cold and an idle CPU to wake cost a loopback round trip several
# times what back-to-back round trips take.
set -euo pipefail
build=${1:-build}
runs=20
. "$(dirname "$0")/lib/peer.sh"
start_peer

for _ in $(seq "$runs"); do
  "$build/dravelin" probe "$destination" --peer "127.0.0.1:$port" |
    sed -n 's/^probe: round-trip time \([0-9.]*\) \(milliseconds\|seconds\) over .*/\1 \2/p' |
    awk '{ print ($2 == "seconds") ? $1 * 1000 : $1 }'
done >"$work/probe.ms"
[ "$(wc -l <"$work/probe.ms")" -eq "$runs" ] || { echo "probe_rtt: not every probe got its reply" >&2; exit 1; }

# The same number of 16-byte round trips through a plain loopback TCP echo, no-delay on both ends: back to
# back, then each after a pause of 50 ms.
python3 - "$runs" "$work/echo.ms" "$work/idle_echo.ms" <<'PY'
import socket, sys, threading, time
runs = int(sys.argv[1])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
def echo():
    conn, _ = server.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while data := conn.recv(4096):
        conn.sendall(data)
threading.Thread(target=echo, daemon=True).start()
client = socket.create_connection(server.getsockname())
client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
def round_trip():
    start = time.perf_counter()
    client.sendall(b"x" * 16)
    got = 0
    while got < 16:
        got += len(client.recv(16 - got))
    return (time.perf_counter() - start) * 1000
for path, pause in ((sys.argv[2], 0), (sys.argv[3], 0.05)):
    with open(path, "w") as out:
        for _ in range(runs):
            time.sleep(pause)
            print(round_trip(), file=out)
PY

# The same exchange on plain blocking sockets with the same key agreements and signature, a new client process
# per round taking the announce at the peer's next 100 ms tick (bench/probe_floor.cpp, in microseconds): the floor
# this machine sets.
floor_ms=$("$build/bench/bench-probe_floor" --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"?,/ { print $3 / 1000 }')

# The engines' share within the timed window: encrypt, decrypt and prove (bench/gateway.cpp, in microseconds).
engine_ms=$("$build/bench/bench-gateway" --benchmark_filter='^BM_ProbeEngineWork/' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"?BM_ProbeEngineWork/ { print $3 / 1000 }')

printf 'probe round trip, median of %d: %.3f ms (goal: at most 0.5 ms)\n' "$runs" "$(median <"$work/probe.ms")"
printf 'plain TCP echo round trip, median of %d: %.3f ms\n' "$runs" "$(median <"$work/echo.ms")"
printf 'plain TCP echo round trip after 50 ms idle, median of %d: %.3f ms\n' "$runs" "$(median <"$work/idle_echo.ms")"
printf 'the same exchange on plain sockets with the same cryptography, median of 20: %.3f ms\n' "${floor_ms:-0}"
printf "engines' own work for one probe, both sides in-process: %.3f ms\n" "${engine_ms:-0}"
