# Shared by the copy benchmarks: a copy listener on loopback, the time stamps of its lines and the sender's, and
# the benchmark's text. Source it after bench/lib/peer.sh.

# Each line of standard input behind the time it was read; no process is started per line.
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
# The time of the first line of a stamped file that starts with the text given, once it is there.
stamp_of() {
  for _ in $(seq 6000); do
    grep -q " $2" "$1" && break
    sleep 0.01
  done
  awk -v text="$2" 'index($0, " " text) == length($1) + 1 { print $1; exit }' "$1"
}

# Text with some variety (compresses about 4:1 with bzip2) of the size given, into the file given.
make_text() {
  python3 - "$1" "$2" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))) for _ in range(5000)]
out = bytearray()
while len(out) < size:
    out += (" ".join(rng.choice(words) for _ in range(12)) + ".\n").encode()
open(path, "wb").write(out[:size])
PY
}

# A fresh listener of the build given on port $port saving to $out, run as the library's peer so that its clean-up
# stops it; sets listen_start (its first announce goes out as it starts to run, the others every 2 s) and dest.
start_listener() {
  # Emptied first, so that no line of an earlier run is taken for this one's.
  : >"$work/listen.out"
  : >"$work/sender.out"
  "$1/dravelin" copy --listen --bind "127.0.0.1:$port" --save "$out" > >(stamp_lines >"$work/listen.out") 2>&1 &
  peer_pid=$!
  listen_start=$(stamp_of "$work/listen.out" 'copy: receive destination')
  dest=$(sed -n 's/^[0-9.]* copy: receive destination is //p' "$work/listen.out")
}

# The first announce at or after the time given (a sender ready for one then).
announce_after() {
  echo "t = $listen_start; r = $1; scale = 0; k = (r - t) / 2; scale = 6; \
    if (t + 2 * k < r) k = k + 1; t + 2 * k" | bc -l
}

# Stops the listener once `file` is saved; sets listener_kb to its peak resident memory, checks the saved copy.
stop_listener() {
  local file=$1
  listener_kb=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$peer_pid/status")
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
  cmp -s "$file" "$out/$(basename "$file")" || { echo "copy: the saved file differs" >&2; exit 1; }
  rm -rf "$out"
}
