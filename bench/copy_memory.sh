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
. "$(dirname "$0")/lib/copy.sh"

# One copy with the build given: prints "seconds sender_kb listener_kb".
copy_once() {
  local bin=$1 file=$2 port out dest listen_start ready announce end sender_kb listener_kb
  port=$(free_port)
  out="$work/out.$RANDOM"
  start_listener "$bin"
  /usr/bin/time -f '%M' -o "$work/sender.kb" "$bin/dravelin" copy "$file" "$dest" --peer "127.0.0.1:$port" \
    --timeout 120 > >(stamp_lines >"$work/sender.out")
  end=$(stamp_of "$work/listen.out" 'copy: saved')
  ready=$(stamp_of "$work/sender.out" 'copy: sending')
  announce=$(announce_after "$ready")
  stop_listener "$file"
  sender_kb=$(cat "$work/sender.kb")
  echo "$(echo "$end - $announce" | bc -l) $sender_kb $listener_kb"
}

for mib in $sizes; do
  size=$((mib * 1024 * 1024))
  [ "$mib" -eq 64 ] && size=$((size - 1024))
  for kind in text random; do
    file="$work/$kind.bin"
    if [ "$kind" = text ]; then make_text "$file" "$size"; else head -c "$size" /dev/urandom >"$file"; fi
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
