// A small random mesh and a line of relays on virtual time: every announce reaches every engine, each relay
// passes each announce on exactly once, and the time it takes is the sum of the cable delays on the way.
#include "support/mesh_sim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nimbor/gateway/gateway_testing.hpp"

namespace nimbor::gateway {
namespace {

using namespace std::chrono_literals;
using test::MeshSim;
using T = GatewayTesting;

TEST(MeshSim, EveryAnnounceReachesEveryEngineAndEachRelayPassesItOnOnce) {
  MeshSim sim = MeshSim::random_mesh(30, 7);
  std::vector<std::pair<std::size_t, DestinationHash>> announced;
  for (std::size_t i = 0; i < sim.size(); ++i) {
    if (sim.node(i).relay) continue;
    announced.emplace_back(i, sim.node(i).engine.register_destination(DestinationName("mesh", {})));
  }
  // Each relay sends it on every cable but the one it came in on; the announcer on all of its own.
  std::size_t relayed_per_announce = 0;
  for (std::size_t i = 0; i < sim.size(); ++i) {
    if (sim.node(i).relay) relayed_per_announce += sim.node(i).degree - 1;
  }
  for (auto [origin, destination] : announced) {
    const std::size_t before = sim.frames_sent();
    sim.feed(origin, event::AnnounceDestination{destination, Frame()});
    sim.run();
    EXPECT_EQ(sim.frames_sent() - before, sim.node(origin).degree + relayed_per_announce) << "from " << origin;
  }
  for (std::size_t i = 0; i < sim.size(); ++i) {
    for (auto [origin, destination] : announced) {
      if (origin == i) continue;
      EXPECT_NE(T::path(sim.node(i).engine, destination), nullptr) << i << " has no path";
    }
  }
}

TEST(MeshSim, ALineOfTenRelaysTakesElevenCablesAndTenHops) {
  MeshSim sim = MeshSim::line(10, 20ms);
  const std::size_t far_end = sim.size() - 1;
  const DestinationHash destination = sim.node(0).engine.register_destination(DestinationName("mesh", {}));
  MeshSim::Nanos learned{-1};
  sim.observe([&](std::size_t node, const Action& action, MeshSim::Nanos at) {
    if (node == far_end && std::holds_alternative<action::PathLearned>(action)) learned = at;
  });
  sim.feed(0, event::AnnounceDestination{destination, Frame()});
  sim.run();
  EXPECT_EQ(sim.frames_sent(), 11u);
  EXPECT_EQ(learned, 220ms);
  ASSERT_NE(T::path(sim.node(far_end).engine, destination), nullptr);
  EXPECT_EQ(T::path(sim.node(far_end).engine, destination)->hops, 10);
}

}  // namespace
}  // namespace nimbor::gateway
