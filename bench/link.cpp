// Links: whole handshakes per second with both engines in this process, and link data throughput beside the raw
// token cipher doing the same encryption and decryption, so the engine's share of the cost shows, and channel
// stream pieces received plain, compressed, and compressed on a link whose streams no one reads.
#include "nimbor/gateway/link.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nimbor/crypto/derive.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/token.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/channel.hpp"
#include "nimbor/gateway/gateway.hpp"

namespace {

using namespace nimbor;
using namespace nimbor::gateway;

constexpr InterfaceId kWire = 1;

struct Pair {
  crypto::OsRandom random;
  Gateway a{identity_generate(random), false, Instant{1'000, 0}, random};
  Gateway b{identity_generate(random), false, Instant{1'000, 0}, random};
  DestinationHash destination;

  Pair() {
    a.attach_interface(kWire);
    b.attach_interface(kWire);
    destination = b.register_destination(DestinationName("pipe", {"stream"}));
    carry(b, b.handle(event::AnnounceDestination{destination, Frame()}));
  }

  Gateway& other(const Gateway& side) { return &side == &a ? b : a; }

  // Delivers every frame sent, back and forth, until the wire is quiet; returns the last link id established.
  std::optional<LinkId> carry(Gateway& from, std::vector<Action> actions) {
    std::optional<LinkId> established;
    std::vector<std::pair<Gateway*, std::vector<Action>>> pending{{&from, std::move(actions)}};
    while (!pending.empty()) {
      auto [side, list] = std::move(pending.back());
      pending.pop_back();
      for (Action& action : list) {
        if (auto* send = std::get_if<action::Send>(&action)) {
          Gateway& to = other(*side);
          pending.emplace_back(&to, to.handle(event::InboundFrame{kWire, std::move(send->frame)}));
        } else if (auto* link = std::get_if<action::LinkEvent>(&action)) {
          if (auto* up = std::get_if<link_event::Established>(&link->event)) established = up->link;
        }
      }
    }
    return established;
  }

  LinkId open() { return carry(a, a.handle(event::OpenLink{destination})).value(); }
};

void BM_LinkHandshake(benchmark::State& state) {
  Pair pair;
  for (auto _ : state) {
    const LinkId link = pair.open();
    // Closed again so the responder never reaches its link limit.
    state.PauseTiming();
    pair.carry(pair.a, pair.a.handle(event::CloseLink{link}));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("handshakes");
}
BENCHMARK(BM_LinkHandshake)->Unit(benchmark::kMicrosecond);

// One payload encrypted by one engine, decrypted and delivered by the other.
void BM_LinkData(benchmark::State& state) {
  Pair pair;
  const LinkId link = pair.open();
  const Frame payload(Bytes(static_cast<std::size_t>(state.range(0)), 0x5A));
  for (auto _ : state) {
    auto sent = pair.a.handle(event::LinkSend{0, link, payload});
    auto delivered = pair.b.handle(event::InboundFrame{kWire, std::move(std::get<action::Send>(sent.at(0)).frame)});
    benchmark::DoNotOptimize(delivered);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LinkData)->Arg(400)->Arg(8'000);

// The same work with the token cipher alone: encrypt into a buffer, decrypt out of it.
void BM_TokenCipher(benchmark::State& state) {
  crypto::OsRandom random;
  const Bytes material(32, 0x11);
  const Bytes salt(16, 0x22);
  const crypto::Token token =
      crypto::token_from_key(crypto::derive_key(material, std::span<const std::uint8_t, 16>(salt.data(), 16)));
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  Bytes sealed(plaintext.size() + crypto::kTokenMaxOverhead);
  Bytes opened(sealed.size());
  for (auto _ : state) {
    const std::size_t written = crypto::token_encrypt(token, random, plaintext, sealed).value();
    auto result = crypto::token_decrypt(token, ByteView(sealed).first(written), opened);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TokenCipher)->Arg(400)->Arg(8'000);

// One channel stream piece sealed by one engine and received by the other: a plain piece of 208 bytes, a
// compressed piece of about that size holding 64 KiB of repeated lines, and the same compressed piece on a link
// whose stream data the receiver does not read.
void BM_ChannelPiece(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Pair pair;
  const LinkId link = pair.open();
  if (kind == 2) pair.b.read_streams([](const LinkId&) { return false; });
  Bytes lines(kMaxStreamPiece);
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i] = static_cast<std::uint8_t>("line of a log, "[i % 15] + i / 16384);
  const Bytes data = kind == 0 ? Bytes(208, 0x5A)
                               : *bzip2::compress(lines, std::numeric_limits<std::size_t>::max(), sequential_runner());
  Bytes payload{static_cast<std::uint8_t>(kind == 0 ? 0x00 : 0x40), 0x01};
  payload.insert(payload.end(), data.begin(), data.end());
  std::uint16_t sequence = 0;
  for (auto _ : state) {
    auto sent = pair.a.handle(
        event::LinkSend{context::Channel, link, Frame(encode_envelope(kStreamDataType, sequence++, payload))});
    auto delivered = pair.b.handle(event::InboundFrame{kWire, std::move(std::get<action::Send>(sent.at(0)).frame)});
    benchmark::DoNotOptimize(delivered);
  }
  state.SetLabel(std::to_string(data.size()) + (kind == 0   ? " plain bytes"
                                                : kind == 1 ? " compressed bytes, read"
                                                            : " compressed bytes, not read"));
}
BENCHMARK(BM_ChannelPiece)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
