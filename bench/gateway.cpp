// The engine's hot paths: announce ingestion beside the raw Ed25519 verification it is bound by, SINGLE data
// sent and received, the engines' share of a probe with warm and with cold caches, and what one known identity
// and one path cost in memory.
#include "nimbor/gateway/gateway.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/announce.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/known_identities.hpp"
#include "nimbor/gateway/path_table.hpp"

using namespace nimbor;
using namespace nimbor::gateway;

namespace {

constexpr std::size_t kAnnounces = 2'048;
const DestinationName kName("copy", {"receive"});

// Announces of many different destinations, each built by its own identity.
const std::vector<Bytes>& announces() {
  static const std::vector<Bytes> frames = [] {
    crypto::OsRandom random;
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < kAnnounces; ++i) {
      const Identity identity = identity_generate(random);
      out.push_back(build_announce(identity, kName, std::nullopt, Bytes(16, 0x61), random));
    }
    return out;
  }();
  return frames;
}

void BM_AnnounceIngestion(benchmark::State& state) {
  crypto::OsRandom random;
  Gateway engine(identity_generate(random), false, Instant{1, 0}, random);
  std::vector<Frame> frames;
  for (const Bytes& bytes : announces()) frames.emplace_back(bytes);
  std::size_t i = 0;
  for (auto _ : state) {
    auto actions = engine.handle(event::InboundFrame{1, frames[i++ % frames.size()]});
    benchmark::DoNotOptimize(actions);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AnnounceIngestion);

// The signature check alone, on the same announces: the ceiling for ingestion.
void BM_RawEd25519Verify(benchmark::State& state) {
  struct Check {
    Bytes message;
    crypto::Ed25519Signature signature;
    std::array<std::uint8_t, 32> key;
  };
  std::vector<Check> checks;
  for (const Bytes& frame : announces()) {
    const auto announce = decode_announce(ByteView(frame).subspan(kH1HeaderLen), false);
    const auto destination = *DestinationHash::from_view(ByteView(frame).subspan(2, 16));
    Check check{announce_signed_data(*announce, destination), announce->signature, {}};
    std::copy_n(public_ed25519(announce->identity).begin(), 32, check.key.begin());
    checks.push_back(std::move(check));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Check& c = checks[i++ % checks.size()];
    benchmark::DoNotOptimize(
        crypto_sign_verify_detached(c.signature.data(), c.message.data(), c.message.size(), c.key.data()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RawEd25519Verify);

// Two engines; the sender has heard the receiver's announce.
struct Pair {
  Pair()
      : sender(identity_generate(random), false, Instant{1, 0}, random),
        receiver(identity_generate(random), false, Instant{1, 0}, random) {
    sender.attach_interface(1);
    receiver.attach_interface(1);
    destination = receiver.register_destination(kName);
    const auto announce = receiver.handle(event::AnnounceDestination{destination, Frame()});
    sender.handle(event::InboundFrame{1, std::get<action::Send>(announce.at(0)).frame});
  }
  crypto::OsRandom random;
  Gateway sender;
  Gateway receiver;
  DestinationHash destination;
};

void BM_SingleEncryptSend(benchmark::State& state) {
  Pair pair;
  const Frame payload(Bytes(static_cast<std::size_t>(state.range(0)), 0x5A));
  Instant now{1, 0};
  std::int64_t sent = 0;
  for (auto _ : state) {
    auto actions = pair.sender.handle(event::SendData{0, pair.destination.bytes(), payload});
    benchmark::DoNotOptimize(actions);
    // Receipts wait 15 s for a proof; let them go now and then, as the tick would.
    if (++sent % 4'096 == 0) {
      now = now.plus_secs(15);
      pair.sender.handle(event::Tick{now});
    }
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * state.range(0));
}
BENCHMARK(BM_SingleEncryptSend)->Arg(64)->Arg(1'024);

void BM_SingleReceiveDecrypt(benchmark::State& state) {
  Pair pair;
  const Frame payload(Bytes(static_cast<std::size_t>(state.range(0)), 0x5A));
  std::vector<Frame> frames;
  for (int i = 0; i < 256; ++i) {
    const auto sent = pair.sender.handle(event::SendData{0, pair.destination.bytes(), payload});
    frames.push_back(std::get<action::Send>(sent.at(0)).frame);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto actions = pair.receiver.handle(event::InboundFrame{1, frames[i++ % frames.size()]});
    benchmark::DoNotOptimize(actions);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SingleReceiveDecrypt)->Arg(64)->Arg(1'024);

// The engines' share of one probe as the probe times it: the prober encrypts its 16 bytes with the key pair its
// last tick made, the destination decrypts them and proves them. The tick before and the prober's check of the
// proof after are outside the timed window, as they are outside the probe's round trip. The round trip on
// loopback is this plus the wire. `before_each` runs outside the window before every probe.
template <class BeforeEach>
void time_probe_engine_work(benchmark::State& state, BeforeEach before_each) {
  Pair pair;
  GatewayTesting::prove_all(pair.receiver, pair.destination);
  const Frame payload(Bytes(16, 0x5A));
  for (auto _ : state) {
    pair.sender.handle(event::Tick{pair.sender.now()});
    before_each();
    const auto start = std::chrono::steady_clock::now();
    const auto sent = pair.sender.handle(event::SendData{0, pair.destination.bytes(), payload});
    const auto proof = pair.receiver.handle(event::InboundFrame{1, std::get<action::Send>(sent.at(0)).frame});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto* proof_send = std::get_if<action::Send>(&proof.at(proof.size() - 1));
    auto done = pair.sender.handle(event::InboundFrame{1, proof_send->frame});
    if (done.empty() || !std::holds_alternative<action::ProofReceived>(done.back())) {
      state.SkipWithError("no proof");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ProbeEngineWork(benchmark::State& state) {
  time_probe_engine_work(state, [] {});
}
BENCHMARK(BM_ProbeEngineWork)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same with every cache emptied before each probe, by writing over more memory than they hold: in a live
// probe both sides have been idle, so how much code and data the engines touch counts as much as what they compute.
void BM_ColdProbeEngineWork(benchmark::State& state) {
  static std::vector<std::uint8_t> sweep(std::size_t{64} << 20);
  time_probe_engine_work(state, [] {
    for (std::size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<std::uint8_t>(sweep[i] + 1);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_ColdProbeEngineWork)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

DestinationHash numbered(std::uint32_t n) {
  DestinationHash::Array bytes{};
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return DestinationHash(bytes);
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

// Heap bytes per entry of a full table, hash buckets and the recency order included.
void BM_MemoryPerKnownIdentity(benchmark::State& state) {
  for (auto _ : state) {
    crypto::OsRandom random;
    const std::size_t before = heap_in_use();
    auto known = std::make_unique<KnownIdentities>(random);
    for (std::uint32_t i = 0; i < KnownIdentities::kLimit; ++i) known->remember(numbered(i), PublicIdentity());
    state.counters["bytes_per_identity"] =
        static_cast<double>(heap_in_use() - before) / static_cast<double>(KnownIdentities::kLimit);
  }
}
BENCHMARK(BM_MemoryPerKnownIdentity)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryPerPath(benchmark::State& state) {
  for (auto _ : state) {
    crypto::OsRandom random;
    const std::size_t before = heap_in_use();
    auto paths = std::make_unique<PathTable>(random);
    for (std::uint32_t i = 0; i < PathTable::kLimit; ++i) {
      paths->learn(PathRecord{Instant{}, Instant{}, numbered(i), {}, 1, 0});
    }
    state.counters["bytes_per_path"] =
        static_cast<double>(heap_in_use() - before) / static_cast<double>(PathTable::kLimit);
  }
}
BENCHMARK(BM_MemoryPerPath)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
