# Shared by the benchmark scripts that time commands against the test peer on loopback. Source it after setting
# `build`; it makes `work` (removed at exit), and start_peer leaves the peer's first lines in $work/peer.out.
work=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Starts the test peer on a free port (in $port) with the options given, and waits until it is ready.
start_peer() {
  port=$(free_port)
  "$build/tests/tools/mesh-peer" --port "$port" "$@" >"$work/peer.out" &
  peer_pid=$!
  for _ in $(seq 100); do grep -q '^ready$' "$work/peer.out" && break; sleep 0.05; done
  destination=$(sed -n 's/^destination //p' "$work/peer.out")
}
