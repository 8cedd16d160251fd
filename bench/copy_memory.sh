#!/usr/bin/env bash
# Peak resident memory of both sides of a `copy` over loopback, beside the file's size, for text (the copy
# benchmark's) and random data of each size given, with the time of the copy; several builds interleaved round by
# round, so that they meet the same load. Goal for 256 MiB, random or text: the sender at most 2.0 times the file,
# the listener at most 1.6 times.
#
# Usage: copy_memory.sh BUILD... (default: build). COPY_MEMORY_MIB lists the sizes in MiB (default "64 256"),
# COPY_MEMORY_ROUNDS the rounds (default 3). Peaks are the sender's maximum resident set (/usr/bin/time) and the
# listener's VmHWM once the file is saved, medians over the rounds. The time runs from the listener's first announce
# after the sender was ready (it waits for one before it opens its link; the listener announces every 2 s) to the
# listener's "saved" line: the sender's own start-up and that wait are left out. A file of 64 MiB is 1 KiB short of
# it, so that with its name it is still compressed.
set -euo pipefail
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build)
build=${builds[0]}
rounds=${COPY_MEMORY_ROUNDS:-3}
sizes=${COPY_MEMORY_MIB:-64 256}
. "$(dirname "$0")/lib/peer.sh"
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
stamp_of() {
  for _ in $(seq 6000); do
    grep -q " $2" "$1" && break
    sleep 0.01
  done
  awk -v text="$2" 'index($0, " " text) == length($1) + 1 { print $1; exit }' "$1"
}

make_file() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
path, kind, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
if kind == "random":
    open(path, "wb").write(os.urandom(size))
    sys.exit()
rng = random.Random(7)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))) for _ in range(5000)]
out = bytearray()
while len(out) < size:
    out += (" ".join(rng.choice(words) for _ in range(12)) + ".\n").encode()
open(path, "wb").write(out[:size])
PY
}

# One copy with the build given: prints "seconds sender_kb listener_kb".
copy_once() {
  local bin=$1 file=$2 port out dest listen_start ready announce end sender_kb listener_kb
  port=$(free_port)
  out="$work/out.$RANDOM"
  "$bin/dravelin" copy --listen --bind "127.0.0.1:$port" --save "$out" > >(stamp_lines >"$work/listen.out") 2>&1 &
  peer_pid=$!
  listen_start=$(stamp_of "$work/listen.out" 'copy: receive destination')
  dest=$(sed -n 's/^[0-9.]* copy: receive destination is //p' "$work/listen.out")
  /usr/bin/time -f '%M' -o "$work/sender.kb" "$bin/dravelin" copy "$file" "$dest" --peer "127.0.0.1:$port" \
    --timeout 120 > >(stamp_lines >"$work/sender.out")
  end=$(stamp_of "$work/listen.out" 'copy: saved')
  ready=$(stamp_of "$work/sender.out" 'copy: sending')
  announce=$(echo "t = $listen_start; r = $ready; scale = 0; k = (r - t) / 2; scale = 6; \
    if (t + 2 * k < r) k = k + 1; t + 2 * k" | bc -l)
  listener_kb=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$peer_pid/status")
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
  cmp -s "$file" "$out/$(basename "$file")" || { echo "copy: the saved file differs" >&2; exit 1; }
  rm -rf "$out"
  sender_kb=$(cat "$work/sender.kb")
  echo "$(echo "$end - $announce" | bc -l) $sender_kb $listener_kb"
}

for mib in $sizes; do
  size=$((mib * 1024 * 1024))
  [ "$mib" -eq 64 ] && size=$((size - 1024))
  for kind in text random; do
    file="$work/$kind.bin"
    make_file "$file" "$kind" "$size"
    for i in "${!builds[@]}"; do : >"$work/result.$i"; done
    for _ in $(seq "$rounds"); do
      for i in "${!builds[@]}"; do copy_once "${builds[$i]}" "$file" >>"$work/result.$i"; done
    done
    for i in "${!builds[@]}"; do
      seconds=$(cut -d' ' -f1 "$work/result.$i" | median)
      sender_kb=$(cut -d' ' -f2 "$work/result.$i" | median)
      listener_kb=$(cut -d' ' -f3 "$work/result.$i" | median)
      printf '%-6s %4d MiB file: sender %5d MiB (%.2fx), listener %5d MiB (%.2fx), copy %6.2f s  [%s]\n' \
        "$kind" "$mib" $((sender_kb / 1024)) "$(echo "$sender_kb * 1024 / $size" | bc -l)" $((listener_kb / 1024)) \
        "$(echo "$listener_kb * 1024 / $size" | bc -l)" "$seconds" "${builds[$i]}"
    done
    rm -f "$file"
  done
done
