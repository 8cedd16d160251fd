#!/usr/bin/env bash
# pipe throughput over loopback, initiator to listener, for 256 MiB of zeros and of random bytes, beside a plain
# loopback TCP copy of the same bytes and the token cipher's encrypt rate for 16 KiB, all in the same run with
# their rounds interleaved; and the peak memory of both sides at two stream lengths.
# Goal: at least 0.6 of the token rate (the stream is bound by encryption on one core), memory constant in the
# stream's length. Needs GNU time (/usr/bin/time) for the peak memory.
set -euo pipefail
build=${1:-build}
exec python3 - "$build" <<'PY'
import json, os, socket, statistics, subprocess, sys, tempfile, threading, time

build = sys.argv[1]
dravelin = os.path.join(build, "dravelin")
MiB = 1 << 20
size = 256 * MiB
rounds = 3
work = tempfile.mkdtemp(prefix="pipe-bench-")
identity = os.path.join(work, "initiator.id")
with open(identity, "wb") as f:
    f.write(os.urandom(64))
random_file = os.path.join(work, "random")
with open(random_file, "wb") as f:
    for _ in range(size // MiB):
        f.write(os.urandom(MiB))

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def source(kind, length):
    """A process whose standard output is the stream's bytes."""
    if kind == "zero":
        return subprocess.Popen(["head", "-c", str(length), "/dev/zero"], stdout=subprocess.PIPE)
    return subprocess.Popen(["head", "-c", str(length), random_file], stdout=subprocess.PIPE)

class Sink(threading.Thread):
    """Counts what arrives and when its first and last bytes came."""
    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream, self.count, self.first, self.last = stream, 0, None, None
    def run(self):
        buf = bytearray(1 << 20)
        while True:
            n = self.stream.readinto(buf)
            if not n:
                return
            now = time.perf_counter()
            if self.first is None:
                self.first = now
            self.last = now
            self.count += n

def measured(command, name):
    """The command under GNU time, which writes its peak resident memory (KiB) to a file of its own."""
    return ["/usr/bin/time", "-f", "%M", "-o", os.path.join(work, name + ".rss"), *command]

def peak_mib(name):
    with open(os.path.join(work, name + ".rss")) as f:
        return int(f.read().split()[-1]) / 1024

def pipe_round(kind, length):
    port = free_port()
    listener = subprocess.Popen(measured([dravelin, "pipe", "--listen", "--bind", f"127.0.0.1:{port}", "--timeout", "60"],
                                         "listener"), stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    listener.stderr.readline()
    destination = listener.stderr.readline().decode().split()[-1]
    sink = Sink(listener.stdout)
    sink.start()
    producer = source(kind, length)
    initiator = subprocess.Popen(measured([dravelin, "pipe", destination, "--peer", f"127.0.0.1:{port}", "--identity",
                                           identity, "--timeout", "600"], "initiator"),
                                 stdin=producer.stdout, stderr=subprocess.PIPE)
    producer.stdout.close()
    initiator.wait()
    listener.wait()
    initiator_rss, listener_rss = peak_mib("initiator"), peak_mib("listener")
    sink.join()
    producer.wait()
    if initiator.returncode != 0 or listener.returncode != 0 or sink.count != length:
        sys.exit(f"pipe_throughput: {kind} round failed: initiator {initiator.returncode} "
                 f"({initiator.stderr.read().decode().strip()}), listener {listener.returncode}, "
                 f"{sink.count} of {length} bytes")
    return length / (sink.last - sink.first) / 1e6, initiator_rss, listener_rss

def socket_round(kind, length):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    received = {}
    def receive():
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = bytearray(1 << 20)
        count, first = 0, None
        while n := conn.recv_into(buf):
            if first is None:
                first = time.perf_counter()
            count += n
        received.update(count=count, first=first, last=time.perf_counter())
    reader = threading.Thread(target=receive)
    reader.start()
    producer = source(kind, length)
    client = socket.create_connection(server.getsockname())
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while chunk := producer.stdout.read1(1 << 16):
        client.sendall(chunk)
    client.close()
    reader.join()
    producer.wait()
    return length / (received["last"] - received["first"]) / 1e6

def token_rate():
    out = subprocess.run([os.path.join(build, "bench", "bench-token"), "--benchmark_filter=BM_TokenEncrypt/16384$",
                          "--benchmark_format=json", "--benchmark_min_time=0.3"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]["bytes_per_second"] / 1e6

results = {"zero": [], "random": [], "socket": [], "token": []}
rss = {"zero": [], "random": []}
for _ in range(rounds):
    results["token"].append(token_rate())
    for kind in ("zero", "random"):
        rate, initiator_rss, listener_rss = pipe_round(kind, size)
        results[kind].append(rate)
        rss[kind].append((initiator_rss, listener_rss))
    results["socket"].append(socket_round("random", size))

token = statistics.median(results["token"])
print(f"token cipher encrypt, 16 KiB: {token:.0f} MB/s")
for kind, label in (("zero", "/dev/zero"), ("random", "random data")):
    rate = statistics.median(results[kind])
    initiator_rss = max(r[0] for r in rss[kind])
    listener_rss = max(r[1] for r in rss[kind])
    print(f"pipe, 256 MiB of {label}: {rate:.0f} MB/s, {rate / token:.2f} of the token rate (goal: at least 0.60); "
          f"peak memory initiator {initiator_rss:.1f} MiB, listener {listener_rss:.1f} MiB")
print(f"plain loopback TCP copy, 256 MiB: {statistics.median(results['socket']):.0f} MB/s")

# Memory against the stream's length: a stream of one sixteenth the size, same sides.
_, small_initiator, small_listener = pipe_round("random", size // 16)
big_initiator = max(r[0] for r in rss["random"])
big_listener = max(r[1] for r in rss["random"])
print(f"peak memory, 16 MiB against 256 MiB: initiator {small_initiator:.1f} -> {big_initiator:.1f} MiB, "
      f"listener {small_listener:.1f} -> {big_listener:.1f} MiB (goal: constant)")
subprocess.run(["rm", "-rf", work])
PY
