// Arbitrary frames, ticks and commands into one engine: it must neither crash nor grow without bound.
//
// Input: a run of records, each an opcode byte and its operands.
//   0 frame:   interface (1 byte), length (2 bytes, big-endian), that many bytes of frame
//   1 tick:    seconds to move (2 bytes, big-endian; the top bit moves the clock back), nanoseconds (1 byte, x 2^22)
//   2 send:    context (1 byte), the 16-byte destination of the last announce heard (or of the local one)
//   3 path:    a path request for the local destination and an announce of it
// Any other opcode is a Nop.
#include "nimbor/gateway/gateway.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "record_reader.hpp"

using namespace nimbor;
using namespace nimbor::gateway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crypto::ScriptedRandom random;
  Gateway engine(identity_generate(random), false, Instant{1'000'000, 0}, random);
  engine.attach_interface(1);
  engine.attach_interface(2);
  const DestinationHash local = engine.register_destination(DestinationName("copy", {"receive"}));
  GatewayTesting::prove_all(engine, local);
  DestinationHash target = local;
  Instant clock = engine.now();

  fuzz::RecordReader in(data, size);
  while (!in.done()) {
    GatewayEvent event = event::Nop{};
    switch (in.byte()) {
      case 0: {
        const InterfaceId interface = in.byte() % 3;
        const std::size_t length = in.u16();
        event = event::InboundFrame{interface, Frame::copy_of(in.take(length))};
        break;
      }
      case 1: {
        const std::uint16_t step = in.u16();
        const std::uint64_t secs = step & 0x7FFF;
        const std::uint32_t nanos = static_cast<std::uint32_t>(in.byte()) << 22;
        if (step & 0x8000) {
          clock = clock.minus_secs(secs).value_or(Instant{});
        } else {
          clock = clock.plus_secs(secs * 60);
        }
        clock.nanos = std::min<std::uint32_t>(nanos, 999'999'999);
        event = event::Tick{clock};
        break;
      }
      case 2:
        event = event::SendData{in.byte(), target.bytes(), Frame::copy_of(in.take(in.byte()))};
        break;
      case 3: {
        engine.handle(event::RequestPath{local});
        event = event::AnnounceDestination{local, Frame::copy_of(in.take(in.byte()))};
        break;
      }
      default:
        break;
    }
    for (const Action& action : engine.handle(std::move(event))) {
      if (const auto* heard = std::get_if<action::AnnounceReceived>(&action)) target = heard->destination;
    }
  }
  // Every table is bounded by the input: no more entries than records fed.
  if (GatewayTesting::path_count(engine) > size || GatewayTesting::known_identity_count(engine) > size ||
      GatewayTesting::receipt_count(engine) > size) {
    std::abort();
  }
  return 0;
}
