#pragma once
// One engine whose identity the test also holds, so frames addressed to it can be built from outside.
#include <cstdint>
#include <vector>

#include "nimbor/gateway/gateway.hpp"
#include "support/back_to_back.hpp"

namespace nimbor::test {

inline gateway::Identity identity_from_seed(std::uint64_t seed) {
  SeededRandom random(seed);
  return gateway::identity_generate(random);
}

struct EngineFixture {
  explicit EngineFixture(std::uint64_t seed = 11, Instant start = Instant{1'000, 0}, bool transport = false)
      : random(seed * 7919),
        own(identity_from_seed(seed)),
        engine(identity_from_seed(seed), transport, start, random) {}

  std::vector<Action> inbound(ByteView frame, InterfaceId interface = 1) {
    return engine.handle(gateway::event::InboundFrame{interface, Frame::copy_of(frame)});
  }
  std::vector<Action> tick(Instant at) { return engine.handle(gateway::event::Tick{at}); }

  SeededRandom random;
  gateway::Identity own;
  gateway::Gateway engine;
};

template <class Kind>
const Kind& as(const Action& action) {
  return std::get<Kind>(action);
}

}  // namespace nimbor::test
