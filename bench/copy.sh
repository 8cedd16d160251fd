#!/usr/bin/env bash
# copy of 64 MiB over loopback, end to end (sender start to the listener's "saved" line), for a compressible file
# and a random one: wall time, bytes on the wire and the peak memory of both sides, beside `bzip2 -9` alone of the
# same file and a plain socket copy of the same bytes, interleaved in the same run. Goals: copy within 0.3 of the
# time of `bzip2 -9`; bytes on the wire within 2% of the compressed size (the file's size where it does not
# compress); peak memory bounded by the payload.
#
# The files are 64 MiB less 1 KiB: with the metadata that carries the name, a payload of 64 MiB would pass the
# bound up to which a resource may be compressed. Bytes on the wire (both directions, framing included) are counted
# by a relay in one more copy that is not timed.
#
# The wait for an announce: the listener announces every 2 s, and the sender, once it has read its file and
# connected, waits for an announce before it opens its link; it compresses its file meanwhile. Each run measures
# the wait, from the sender's "sending" line to the announce that follows, and each copy is timed twice: started
# so that it is ready just as an announce comes (its start-up, measured in the untimed copy, and 0.05 s to spare:
# the wait is then close to nothing, and this figure is the one held against the goal), and started a second
# before an announce (about the mean wait of a sender started at any moment, which compression can use). A sender
# that is not ready in time waits 2 s more, which shows in its wait.
set -euo pipefail
build=${1:-build}
rounds=${COPY_BENCH_ROUNDS:-3}
size=$((64 * 1024 * 1024 - 1024))
. "$(dirname "$0")/lib/peer.sh"
. "$(dirname "$0")/lib/copy.sh"
now() { echo "$EPOCHREALTIME"; }

make_text "$work/text.bin" "$size"
head -c "$size" /dev/urandom >"$work/random.bin"

# One copy: a fresh listener, the sender started `lead` seconds before an announce, through a counting relay when
# a file for the count is given; prints "seconds wait_seconds sender_peak_kb listener_peak_kb start_up_seconds",
# the wait being the time the ready sender spent waiting for the announce, the start-up the time until it was ready.
copy_once() {
  local file=$1 lead=$2 count=${3:-} port relay_port peer out dest start end ready announce listen_start sender_kb \
    listener_kb relay_pid=
  port=$(free_port)
  peer=$port
  out="$work/out.$RANDOM"
  start_listener "$build"
  if [ -n "$count" ]; then
    relay_port=$(free_port)
    python3 - "$relay_port" "$port" "$count" <<'PY' &
import socket, sys, threading
listen_port, target_port, count_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen(1)
inbound, _ = server.accept()
outbound = socket.create_connection(("127.0.0.1", target_port))
totals = [0, 0]
def pump(src, dst, i):
    while True:
        chunk = src.recv(1 << 20)
        if not chunk:
            break
        totals[i] += len(chunk)
        dst.sendall(chunk)
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass
threads = [threading.Thread(target=pump, args=(inbound, outbound, 0)),
           threading.Thread(target=pump, args=(outbound, inbound, 1))]
for t in threads: t.start()
for t in threads: t.join()
open(count_file, "w").write(f"{totals[0] + totals[1]}\n")
PY
    relay_pid=$!
    peer=$relay_port
    sleep 0.2
  fi
  # Announces go out at listen_start + 2k seconds: start `lead` before the first one that leaves time for it.
  sleep "$(echo "t = $listen_start; n = $(now); l = $lead; scale = 0; k = (n - t + l) / 2 + 1; scale = 6; \
    t + 2 * k - l - n" | bc -l)"
  start=$(now)
  /usr/bin/time -f '%M' -o "$work/sender.kb" "$build/dravelin" copy "$file" "$dest" --peer "127.0.0.1:$peer" \
    > >(stamp_lines >"$work/sender.out")
  end=$(stamp_of "$work/listen.out" 'copy: saved')
  ready=$(stamp_of "$work/sender.out" 'copy: sending')
  # The first announce at or after the moment the sender was ready for one.
  announce=$(announce_after "$ready")
  stop_listener "$file"
  [ -n "$relay_pid" ] && wait "$relay_pid"
  sender_kb=$(cat "$work/sender.kb")
  echo "$(echo "$end - $start" | bc -l) $(echo "$announce - $ready" | bc -l) $sender_kb $listener_kb" \
    "$(echo "$ready - $start" | bc -l)"
}

bzip2_once() {
  local start end
  start=$(now)
  bzip2 -9 -c "$1" >"$work/bz.out"
  end=$(now)
  echo "$(echo "$end - $start" | bc -l) $(stat -c %s "$work/bz.out")"
}

# The same bytes through one loopback TCP connection, read to the end on the far side.
socket_once() {
  python3 - "$1" <<'PY'
import socket, sys, threading, time
data = open(sys.argv[1], "rb").read()
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
def sink():
    conn, _ = server.accept()
    while conn.recv(1 << 20):
        pass
t = threading.Thread(target=sink)
t.start()
start = time.perf_counter()
client = socket.create_connection(server.getsockname())
client.sendall(data)
client.close()
t.join()
print(f"{time.perf_counter() - start:.4f}")
PY
}

for kind in text random; do
  file="$work/$kind.bin"
  : >"$work/copy.$kind"
  : >"$work/early.$kind"
  : >"$work/bzip2.$kind"
  : >"$work/socket.$kind"
  copy_once "$file" 1 "$work/wire.$kind" >"$work/untimed.$kind"
  wire=$(cat "$work/wire.$kind")
  lead=$(awk '{ print $5 + 0.05 }' "$work/untimed.$kind")
  for _ in $(seq "$rounds"); do
    copy_once "$file" "$lead" >>"$work/copy.$kind"
    copy_once "$file" 1 >>"$work/early.$kind"
    bzip2_once "$file" >>"$work/bzip2.$kind"
    socket_once "$file" >>"$work/socket.$kind"
  done
  copy_s=$(cut -d' ' -f1 "$work/copy.$kind" | median)
  wait_s=$(cut -d' ' -f2 "$work/copy.$kind" | median)
  early_s=$(cut -d' ' -f1 "$work/early.$kind" | median)
  early_wait_s=$(cut -d' ' -f2 "$work/early.$kind" | median)
  sender_kb=$(cut -d' ' -f3 "$work/copy.$kind" | median)
  listener_kb=$(cut -d' ' -f4 "$work/copy.$kind" | median)
  bzip2_s=$(cut -d' ' -f1 "$work/bzip2.$kind" | median)
  bz_bytes=$(cut -d' ' -f2 "$work/bzip2.$kind" | median)
  socket_s=$(cat "$work/socket.$kind" | median)
  # What the transfer carries at least: the compressed form when it is smaller, else the file.
  carried=$((bz_bytes < size ? bz_bytes : size))
  printf '%-7s copy %6.2f s, ready as an announce comes (waited %.2f s); bzip2 -9 %6.2f s (ratio %.2f, goal <= 0.30)\n' \
    "$kind" "$copy_s" "$wait_s" "$bzip2_s" "$(echo "$copy_s / $bzip2_s" | bc -l)"
  printf '        copy %6.2f s, started a second before an announce (waited %.2f s); plain socket %5.3f s\n' \
    "$early_s" "$early_wait_s" "$socket_s"
  printf '        on the wire %d bytes, %d compressed (%+.2f%%, goal within 2%%)\n' \
    "$wire" "$carried" "$(echo "($wire - $carried) * 100 / $carried" | bc -l)"
  printf '        peak memory: sender %d MiB, listener %d MiB (file %.1f MiB)\n' \
    $((sender_kb / 1024)) $((listener_kb / 1024)) "$(echo "$size / 1048576" | bc -l)"
done
