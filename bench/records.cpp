// Decoding the daemon's largest everyday replies: a path table of 10,000 entries and 1,000 interfaces, written
// in the map form with field names. Reports bytes per second and the time per entry.
#include <benchmark/benchmark.h>

#include "nimbor/gateway/msgpack/writer.hpp"
#include "nimbor/iface/control_records.hpp"

namespace {

using nimbor::Bytes;
using nimbor::gateway::msgpack::Writer;

// Each header announces how much follows, so the counts must match the writes: one key, then
// `count` records of four name and value pairs. A new field means raising the 4 as well.
Bytes paths_reply(std::size_t count) {
  Writer w;
  w.map_header(1);
  w.str("Paths");
  w.array_header(count);
  for (std::size_t i = 0; i < count; ++i) {
    Bytes destination(16), via(16);
    // The casts keep only the low 8 bits: record 10 starts its destination at 310 - 256 = 54. Both
    // multipliers are odd, so the address patterns repeat every 256 records, and a large table
    // holds only 256 distinct destinations.
    for (std::size_t k = 0; k < 16; ++k) {
      destination[k] = static_cast<std::uint8_t>(i * 31 + k);
      via[k] = static_cast<std::uint8_t>(i * 7 + k);
    }
    w.map_header(4);
    w.str("destination");
    w.bin(destination);
    w.str("via");
    w.bin(via);
    w.str("hops");
    w.uint(i % 8);
    w.str("interface");
    w.str("tcp-uplink-" + std::to_string(i % 4));
  }
  return std::move(w).finish().value();
}

// The writer has no booleans (the system never writes one), so each record's `online` is appended by hand.
Bytes interfaces_reply(std::size_t count) {
  // The outer map and array header are finished on their own, because the records are joined on
  // afterwards as raw bytes; the array header already promises `count` of them.
  Writer head;
  head.map_header(1);
  head.str("Interfaces");
  head.array_header(count);
  Bytes bytes = std::move(head).finish().value();
  for (std::size_t i = 0; i < count; ++i) {
    Writer w;
    // Six pairs are announced, but this writer supplies five and the sixth key. The record is
    // complete only once the value byte is pushed after the copy.
    w.map_header(6);
    w.str("name");
    w.str("interface-" + std::to_string(i));
    w.str("kind");
    w.str("TCPClientInterface");
    w.str("mtu");
    w.uint(500);
    w.str("rxb");
    // The received count is past 32 bits in each record, while the sent count grows from 0 and
    // first passes 32 bits at record 5 (4,938,271,605), so the integers differ in size.
    w.uint(1234567890123ull + i);
    w.str("txb");
    w.uint(987654321ull * i);
    w.str("online");
    const Bytes record = std::move(w).finish().value();
    bytes.insert(bytes.end(), record.begin(), record.end());
    // 0xC3 is MessagePack's true; it has to directly follow the `online` key that ends the copied
    // bytes.
    bytes.push_back(0xC3);
  }
  return bytes;
}

void decode_reply(benchmark::State& state, const Bytes& reply, std::size_t entries) {
  for (auto _ : state) {
    auto decoded = nimbor::iface::decode_control_response(reply);
    if (!decoded) state.SkipWithError(decoded.error().display().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
  // The rate is entries per second and the inversion makes it seconds per entry: 100 iterations of
  // 10,000 entries in 0.5 s give 5e-7, which is 500 ns.
  state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations() * entries),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Paths10000(benchmark::State& state) {
  // Static, so the reply is built once even though the library may call this function several
  // times while it settles on an iteration count.
  static const Bytes reply = paths_reply(10000);
  decode_reply(state, reply, 10000);
}
BENCHMARK(BM_Paths10000)->Unit(benchmark::kMillisecond);

void BM_Interfaces1000(benchmark::State& state) {
  static const Bytes reply = interfaces_reply(1000);
  decode_reply(state, reply, 1000);
}
BENCHMARK(BM_Interfaces1000)->Unit(benchmark::kMicrosecond);

}  // namespace
