#!/usr/bin/env bash
# Wall time of exec for a canned reply against the test peer on loopback, median of 20 runs, beside the wall time
# of probe against the same peer in the same run, the two taken in turns. Goal: exec within 1.5 times probe.
set -euo pipefail
build=${1:-build}
runs=20
work=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ms() { date +%s.%N | awk '{ printf "%.3f\n", $1 * 1000 }'; }

port=$(free_port)
"$build/tests/tools/mesh-peer" --port "$port" >"$work/peer.out" &
peer_pid=$!
for _ in $(seq 100); do grep -q '^ready$' "$work/peer.out" && break; sleep 0.05; done
destination=$(sed -n 's/^destination //p' "$work/peer.out")
"$build/dravelin" id generate "$work/user.id" >/dev/null

for _ in $(seq "$runs"); do
  start=$(now_ms)
  "$build/dravelin" exec "$destination" "uptime" --peer "127.0.0.1:$port" --identity "$work/user.id" >/dev/null 2>&1
  end=$(now_ms)
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f\n", a - b }' >>"$work/exec.ms"
  start=$(now_ms)
  "$build/dravelin" probe "$destination" --peer "127.0.0.1:$port" >/dev/null
  end=$(now_ms)
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f\n", a - b }' >>"$work/probe.ms"
done

exec_ms=$(median <"$work/exec.ms")
probe_ms=$(median <"$work/probe.ms")
printf 'exec wall time, median of %d: %.1f ms\n' "$runs" "$exec_ms"
printf 'probe wall time, median of %d: %.1f ms\n' "$runs" "$probe_ms"
awk -v e="$exec_ms" -v p="$probe_ms" 'BEGIN { printf "exec / probe: %.2f (goal: at most 1.5)\n", e / p }'
