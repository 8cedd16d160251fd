#!/usr/bin/env bash
# Start-up time: the median wall time of many runs of `dravelin --version` and `dravelin config init`, each
# beside /bin/true started the same way. Goal: within 2 ms of /bin/true.
set -euo pipefail
build=${1:-build}
runs=${STARTUP_RUNS:-500}

python3 - "$build/dravelin" "$runs" <<'PY'
import os, statistics, sys, time

binary, runs = sys.argv[1], int(sys.argv[2])
devnull = os.open(os.devnull, os.O_WRONLY)

def run_once(argv):
    # posix_spawn and a blocking wait: no shell and no timer process in the measured span.
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start

commands = [["/bin/true"], [binary, "--version"], [binary, "config", "init"]]
# Interleaved rounds, so a burst of load elsewhere on the machine hits every command alike.
samples = {tuple(c): [] for c in commands}
for c in commands:
    run_once(c)
for _ in range(runs):
    for c in commands:
        samples[tuple(c)].append(run_once(c))
base = statistics.median(samples[("/bin/true",)]) / 1e6
print(f"runs per command: {runs} (median wall time, spawn to exit)")
for c in commands:
    m = statistics.median(samples[tuple(c)]) / 1e6
    label = " ".join(["dravelin"] + c[1:]) if c[0] == binary else c[0]
    extra = "" if c[0] == "/bin/true" else f"  (+{m - base:.3f} ms)"
    print(f"{label:<24} {m:7.3f} ms{extra}")
print("goal: within 2.000 ms of /bin/true")
PY
