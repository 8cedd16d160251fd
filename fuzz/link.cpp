// Link packets against two engines that hold a live link and a half-open one. The input is a run of records
// (kind, length, bytes): packets of any context to either side of the live link, proofs for the half-open one,
// link requests, raw frames, link commands and ticks. Whatever the engines send is carried to the other side.
// Nothing may crash or leak, whatever arrives in whatever order.
#include "nimbor/gateway/link.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"

namespace {

using namespace nimbor;
using namespace nimbor::gateway;

constexpr InterfaceId kWire = 1;
// Bounds the frames one feed call delivers, so two engines that keep answering each other cannot
// loop forever; frames still queued at the limit are dropped.
constexpr std::size_t kCarryLimit = 256;

crypto::ScriptedRandom seeded(std::uint8_t seed) {
  return crypto::ScriptedRandom(Bytes(64, seed));
}

// The random sources are declared before the engines because members are initialized in
// declaration order and each engine's identity is drawn from its source.
struct Pair {
  crypto::ScriptedRandom random_a = seeded(0xA1);
  crypto::ScriptedRandom random_b = seeded(0xB2);
  Gateway a{identity_generate(random_a), false, Instant{1'000, 0}, random_a};
  Gateway b{identity_generate(random_b), false, Instant{1'000, 0}, random_b};
  DestinationHash destination;
  std::optional<LinkId> live;
  std::optional<LinkId> half_open;
  Instant now{1'000, 0};

  Gateway& other(const Gateway& side) { return &side == &a ? b : a; }

  // Hands every frame sent to the other engine, and what that sends back, until the wire is quiet.
  std::vector<Action> feed(Gateway& side, GatewayEvent event) {
    // Only the actions of this first call are returned, without those set off by carried frames,
    // so after OpenLink the first Send found is a's own request and not b's answer.
    std::vector<Action> first = side.handle(std::move(event));
    std::deque<std::pair<Gateway*, Frame>> wire;
    const auto put = [&](Gateway& from, const std::vector<Action>& actions) {
      for (const Action& action : actions) {
        if (const auto* send = std::get_if<action::Send>(&action)) wire.emplace_back(&other(from), send->frame);
      }
    };
    put(side, first);
    for (std::size_t carried = 0; !wire.empty() && carried < kCarryLimit; ++carried) {
      auto [to, frame] = std::move(wire.front());
      wire.pop_front();
      put(*to, to->handle(event::InboundFrame{kWire, std::move(frame)}));
    }
    return first;
  }

  // The announce is carried to a before a opens any link, so that a has heard of the destination
  // by then.
  Pair() {
    a.attach_interface(kWire);
    b.attach_interface(kWire);
    destination = b.register_destination(DestinationName("pipe", {"stream"}));
    feed(b, event::AnnounceDestination{destination, Frame()});
    if (auto request = first_send(feed(a, event::OpenLink{destination}))) live = link_id_from_request(*request);
    // Calling handle instead of feed leaves this second request off the wire: b has not seen it,
    // and a is left waiting for a proof.
    if (auto request = first_send(a.handle(event::OpenLink{destination}))) {
      half_open = link_id_from_request(*request);
    }
  }

  // Returns a copy of the frame, because callers pass a temporary vector that is gone once the
  // result is in hand.
  static std::optional<Frame> first_send(const std::vector<Action>& actions) {
    for (const Action& action : actions) {
      if (const auto* send = std::get_if<action::Send>(&action)) return send->frame;
    }
    return std::nullopt;
  }
};

// Bit 0 set means the half-open link. If the constructor got no request frame for a link, a
// default id stands in and the record is still played.
LinkId pick(const Pair& pair, std::uint8_t selector) {
  const std::optional<LinkId>& chosen = selector & 1 ? pair.half_open : pair.live;
  return chosen.value_or(LinkId{});
}

// Bit 0 of the first byte picks the link and the higher bits, modulo 6, the command: 0x07 gives
// the half-open link and 7 >> 1 = 3, MixLinkKey. The second byte serves as the context and also
// stays the first payload byte. An empty body becomes an empty LinkSend on the live link.
GatewayEvent command(const Pair& pair, ByteView body) {
  const std::uint8_t selector = body.empty() ? 0 : body[0];
  const LinkId link = pick(pair, selector);
  const Frame rest = Frame::copy_of(body.empty() ? body : body.subspan(1));
  const std::uint8_t context = rest.empty() ? 0 : rest[0];
  switch ((selector >> 1) % 6) {
    case 0:
      return event::LinkSend{context, link, rest};
    case 1:
      return event::PipeSend{link, rest};
    case 2:
      return event::IdentifyOnLink{link};
    case 3:
      return event::MixLinkKey{link, rest};
    case 4:
      return event::SendData{context, link.bytes(), rest};
    default:
      return event::CloseLink{link};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Pair pair;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t kind = data[at] % 8;
    const std::size_t length = data[at + 1];
    at += 2;
    // A length past the end is cut: in a 5-byte input with at = 2 and length 200, n is 3 and the
    // run ends there.
    const std::size_t n = std::min(length, size - at);
    const ByteView body(data + at, n);
    at += n;
    const std::uint8_t context = body.empty() ? 0 : body[0];
    const ByteView rest = body.empty() ? body : body.subspan(1);

    switch (kind) {
      case 0:
      case 1: {
        Gateway& side = kind == 0 ? pair.b : pair.a;
        // The top bit of the context picks the link, so contexts from 0x80 up go to the half-open
        // one.
        const LinkId link = pick(pair, static_cast<std::uint8_t>(context >> 7));
        pair.feed(side, event::InboundFrame{kWire, Frame(build_packet(link.bytes(), DestinationType::Link,
                                                                      PacketType::Data, context, rest))});
        break;
      }
      case 2:
        // The proof goes to a, which opened the half-open link. The local variable context does
        // not hide the namespace, since a name before :: is looked up only among namespaces, types
        // and templates.
        pair.feed(pair.a, event::InboundFrame{kWire, Frame(build_packet(pick(pair, 1).bytes(), DestinationType::Link,
                                                                        PacketType::Proof, context::LinkProof, body))});
        break;
      case 3:
        pair.feed(pair.b,
                  event::InboundFrame{kWire, Frame(build_packet(pair.destination.bytes(), DestinationType::Single,
                                                                PacketType::LinkRequest, 0, body))});
        break;
      case 4:
        pair.feed(context & 1 ? pair.a : pair.b, event::InboundFrame{kWire, Frame::copy_of(rest)});
        break;
      case 5:
        // The declared length sets the step, even when the body was cut: length 10 moves the clock
        // 70 seconds, and the body goes unused.
        pair.now = pair.now.plus_secs(length * 7);
        pair.feed(pair.a, event::Tick{pair.now});
        pair.feed(pair.b, event::Tick{pair.now});
        break;
      default:
        pair.feed(kind == 6 ? pair.a : pair.b, command(pair, body));
        break;
    }
  }
  return 0;
}
