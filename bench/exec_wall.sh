#!/usr/bin/env bash
# Wall time of exec for a canned reply against the test peer on loopback, median of 20 runs, beside the wall time
# of probe against the same peer in the same run, the two taken in turns. Goal: exec within 1.5 times probe.
set -euo pipefail
build=${1:-build}
runs=20
. "$(dirname "$0")/lib/peer.sh"
start_peer
"$build/dravelin" id generate "$work/user.id" >/dev/null

# Milliseconds from start to end of one command, whatever it prints.
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e6 }'
}

for _ in $(seq "$runs"); do
  wall_ms "$build/dravelin" exec "$destination" "uptime" --peer "127.0.0.1:$port" --identity "$work/user.id" >>"$work/exec.ms"
  wall_ms "$build/dravelin" probe "$destination" --peer "127.0.0.1:$port" >>"$work/probe.ms"
done

exec_ms=$(median <"$work/exec.ms")
probe_ms=$(median <"$work/probe.ms")
printf 'exec wall time, median of %d: %.1f ms\n' "$runs" "$exec_ms"
printf 'probe wall time, median of %d: %.1f ms\n' "$runs" "$probe_ms"
awk -v e="$exec_ms" -v p="$probe_ms" 'BEGIN { printf "exec / probe: %.2f (goal: at most 1.5)\n", e / p }'
