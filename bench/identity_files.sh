#!/usr/bin/env bash
# `id encrypt` and `id decrypt` of a 64 MiB file, beside `openssl enc -aes-256-cbc` on the same file: wall time
# and peak memory of each run. Both identity commands hold input and output in memory, so about twice the file
# size is the expected peak.
set -euo pipefail
build=${1:-build}
bin="$build/dravelin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((64 << 20)) /dev/urandom >"$work/data"
"$bin" id generate "$work/me.id" >/dev/null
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
  printf '%-34s %10s s %8d MiB\n' "$label" "$wall" $((peak_kib / 1024))
}

echo "64 MiB file: wall time and peak resident memory"
measure "dravelin id encrypt" "$bin" id encrypt --force "$work/me.id" "$work/data"
measure "openssl enc -aes-256-cbc" openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/data" -out "$work/data.enc"
mv "$work/data" "$work/original"
measure "dravelin id decrypt" "$bin" id decrypt "$work/me.id" "$work/data.rfe"
measure "openssl enc -d -aes-256-cbc" openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "$work/data.enc" \
  -out "$work/data.dec"
cmp -s "$work/original" "$work/data" || { echo "decrypted file differs" >&2; exit 1; }
