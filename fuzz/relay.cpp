// Frames into a relaying engine with three interfaces and a known path behind interface 2: it must neither crash
// nor let its relay tables grow past their bounds, and every frame it passes on must decode and stay within the
// hop limit.
//
// Input: a run of records, each an opcode byte and its operands.
//   0 frame:     interface (1 byte), length (2 bytes, big-endian), that many bytes of frame
//   1 tick:      seconds to move (2 bytes, big-endian)
//   2 next hop:  packet type (1 byte), destination (1 byte: 0 the far one, 1 the local one, else 16 bytes follow),
//                hops (1 byte), context (1 byte), payload length (1 byte) and payload, sent H2 naming this engine,
//                on the interface given by the low bits of the type byte
//   3 on link:   interface, packet type, hops, context (1 byte each), addressed to the last forwarded link request
//   4 proof:     interface, hops (1 byte each), a proof of the last forwarded data packet
//   5 announce:  interface, hops (1 byte each), the far destination's announce
// Any other opcode is a Nop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/announce.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "record_reader.hpp"

using namespace nimbor;
using namespace nimbor::gateway;

namespace {

Bytes packet(const PacketHeader& header, ByteView payload) {
  Bytes out;
  (void)encode_header(header, out);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

PacketType type_of(std::uint8_t byte) {
  return static_cast<PacketType>(byte & 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crypto::ScriptedRandom random;
  Identity identity = identity_generate(random);
  const Hash16 us = private_identity_hash(identity).bytes();
  Gateway engine(std::move(identity), true, Instant{1'000'000, 0}, random);
  for (InterfaceId i : {1, 2, 3}) engine.attach_interface(i);
  const DestinationHash local = engine.register_destination(DestinationName("copy", {"receive"}));

  // A far destination heard on interface 2, so that forwarding has a path to take.
  const Identity far = identity_generate(random);
  const DestinationName far_name("pipe", {"stream"});
  const DestinationHash far_destination = destination_hash(name_hash(far_name), private_identity_hash(far));
  const Bytes far_announce = build_announce(far, far_name, std::nullopt, {}, random);
  engine.handle(event::InboundFrame{2, Frame::copy_of(far_announce)});

  LinkId last_link;
  Hash16 last_data{};
  Instant clock = engine.now();
  std::size_t records = 0;

  fuzz::RecordReader in(data, size);
  while (!in.done()) {
    ++records;
    GatewayEvent event = event::Nop{};
    switch (in.byte()) {
      case 0: {
        const InterfaceId interface = in.byte() % 4;
        const std::size_t length = in.u16();
        event = event::InboundFrame{interface, Frame::copy_of(in.take(length))};
        break;
      }
      case 1:
        clock = clock.plus_secs(in.u16());
        event = event::Tick{clock};
        break;
      case 2: {
        const std::uint8_t type = in.byte();
        PacketHeader header;
        header.header_type = HeaderType::H2;
        header.transport = true;
        header.transport_id = us;
        header.packet_type = type_of(type);
        switch (const std::uint8_t which = in.byte()) {
          case 0:
            header.destination = far_destination.bytes();
            break;
          case 1:
            header.destination = local.bytes();
            break;
          default: {
            const ByteView chosen = in.take(16);
            std::copy(chosen.begin(), chosen.end(), header.destination.begin());
            header.destination[0] ^= which;
          }
        }
        header.hops = in.byte();
        header.context = in.byte();
        const Bytes frame = packet(header, in.take(in.byte()));
        if (header.packet_type == PacketType::LinkRequest) last_link = link_id_from_request(frame);
        if (header.packet_type == PacketType::Data) last_data = truncated_packet_hash(frame);
        event = event::InboundFrame{static_cast<InterfaceId>((type >> 2) % 4), Frame(frame)};
        break;
      }
      case 3: {
        const InterfaceId interface = in.byte() % 4;
        PacketHeader header;
        header.destination_type = DestinationType::Link;
        header.packet_type = type_of(in.byte());
        header.hops = in.byte();
        header.context = in.byte();
        header.destination = last_link.bytes();
        event = event::InboundFrame{interface, Frame(packet(header, Bytes(32, 0x5A)))};
        break;
      }
      case 4: {
        const InterfaceId interface = in.byte() % 4;
        PacketHeader header;
        header.packet_type = PacketType::Proof;
        header.hops = in.byte();
        header.destination = last_data;
        event = event::InboundFrame{interface, Frame(packet(header, Bytes(64, 0x50)))};
        break;
      }
      case 5: {
        const InterfaceId interface = in.byte() % 4;
        Bytes announce = far_announce;
        announce[1] = in.byte();
        event = event::InboundFrame{interface, Frame(std::move(announce))};
        break;
      }
      default:
        break;
    }
    for (const Action& action : engine.handle(std::move(event))) {
      const auto* send = std::get_if<action::Send>(&action);
      if (!send) continue;
      const auto header = decode_header(send->frame);
      if (!header || header->hops > 128) std::abort();
    }
  }
  const RelayTables& tables = GatewayTesting::relay_tables(engine);
  if (tables.link_route_count() > kRouteLimit || tables.reverse_route_count() > kRouteLimit ||
      tables.relay_seen_count() > std::min(kSeenLimit, records) ||
      tables.announce_seen_count() > std::min(kSeenLimit, records + 1)) {
    std::abort();
  }
  return 0;
}
