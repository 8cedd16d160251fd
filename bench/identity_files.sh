#!/usr/bin/env bash
# The identity tool on a 64 MiB file, beside `openssl enc -aes-256-cbc` on the same file: wall time and peak
# memory of `id encrypt`, `id decrypt`, `id sign` and `id validate`, and of `ctl --json interfaces` on a reply of
# nearly 1 MiB from the fake daemon. Encryption and decryption hold one 16 MiB record and its counterpart, so a
# peak near 40 MiB is the expected one whatever the file's size; the signature commands read the message a piece
# at a time and stay near the program's start-up size.
#
#   bench/identity_files.sh [BUILD [OTHER-DRAVELIN]]
#
# With a second argument, every dravelin figure is measured for that binary too (an older build, say).
set -euo pipefail
build=${1:-build}
bins=("$build/dravelin")
[ $# -ge 2 ] && bins+=("$2")
work=$(mktemp -d)
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((64 << 20)) /dev/urandom >"$work/data"
"${bins[0]}" id generate "$work/me.id" >/dev/null
key=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
iv=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')

# Prints "<label>  <wall seconds>  <peak MiB>" for one run of the command.
measure() {
  local label=$1
  shift
  local wall peak_kib
  if [ -x /usr/bin/time ]; then
    local report
    report=$(/usr/bin/time -v "$@" 2>&1 >/dev/null)
    wall=$(printf '%s\n' "$report" | sed -n 's/.*Elapsed (wall clock) time.*: //p' |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
    peak_kib=$(printf '%s\n' "$report" | sed -n 's/.*Maximum resident set size (kbytes): //p')
  else
    read -r wall peak_kib < <(python3 -c '
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(f"{time.monotonic() - start:.2f}", resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
' "$@")
  fi
  printf '%-44s %10s s %8d MiB\n' "$label" "$wall" $((peak_kib / 1024))
}

echo "64 MiB file: wall time and peak resident memory"
for bin in "${bins[@]}"; do
  measure "$bin id encrypt" "$bin" id encrypt --force "$work/me.id" "$work/data"
  measure "$bin id sign" "$bin" id sign --force "$work/me.id" "$work/data"
  measure "$bin id validate" "$bin" id validate "$work/data"
  cp "$work/data" "$work/original"
  measure "$bin id decrypt" "$bin" id decrypt --force "$work/me.id" "$work/data.rfe"
  cmp -s "$work/original" "$work/data" || { echo "decrypted file differs" >&2; exit 1; }
done
measure "openssl enc -aes-256-cbc" openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/data" -out "$work/data.enc"
measure "openssl enc -d -aes-256-cbc" openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "$work/data.enc" \
  -out "$work/data.dec"

# 100,000 interfaces named "e" of kind "t": a reply of 0.9 MB, about 10 MiB of JSON.
python3 -c '
import sys
element = bytes.fromhex("96a165a174000000c3")
body = bytes.fromhex("81aa") + b"Interfaces" + bytes.fromhex("dd000186a0") + element * 100000
open(sys.argv[1], "wb").write(body)
' "$work/reply"
echo "ctl --json interfaces, a reply of $(wc -c <"$work/reply") bytes: wall time and peak resident memory"
for bin in "${bins[@]}"; do
  "$build/tests/tools/fake-dvnd" "$work/dvnd.sock" /dev/null "file:$work/reply" &
  daemon_pid=$!
  for _ in $(seq 200); do [ -S "$work/dvnd.sock" ] && break; sleep 0.01; done
  measure "$bin ctl --json interfaces" "$bin" ctl --json interfaces --control "$work/dvnd.sock"
  wait "$daemon_pid" || true
  daemon_pid=
done
