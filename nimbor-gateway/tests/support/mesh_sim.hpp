#pragma once
// Many engines on cables that each take their own time, under one virtual clock: frames are delivered in the
// order they arrive, and the simulation counts what the mesh does for each announce. Deterministic: the layout,
// the delays and every engine's random draws all come from seeds.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <utility>
#include <vector>

#include "nimbor/gateway/gateway.hpp"
#include "support/back_to_back.hpp"

namespace nimbor::test {

class MeshSim {
 public:
  using Nanos = std::chrono::nanoseconds;

  struct Node {
    Node(std::uint64_t seed, bool relay_node, Instant start)
        : random(std::make_unique<SeededRandom>(seed)),
          relay(relay_node),
          engine(gateway::identity_generate(*random), relay_node, start, *random) {}

    std::unique_ptr<SeededRandom> random;
    bool relay;
    gateway::Gateway engine;
    InterfaceId next_interface = 1;
    std::size_t degree = 0;
    std::size_t received = 0;  // frames delivered to it
  };

  // Called for every action but Send, with the node that made it and the virtual time.
  using Observer = std::function<void(std::size_t node, const Action& action, Nanos at)>;

  std::size_t add_node(bool relay) {
    nodes_.push_back(std::make_unique<Node>(nodes_.size() + 1, relay, kStart));
    return nodes_.size() - 1;
  }
  // A cable between a and b, on a new interface of each, that takes `delay` one way.
  void connect(std::size_t a, std::size_t b, Nanos delay) {
    const InterfaceId ia = nodes_[a]->next_interface++;
    const InterfaceId ib = nodes_[b]->next_interface++;
    nodes_[a]->engine.attach_interface(ia);
    nodes_[b]->engine.attach_interface(ib);
    ++nodes_[a]->degree;
    ++nodes_[b]->degree;
    ends_[{a, ia}] = End{b, ib, delay};
    ends_[{b, ib}] = End{a, ia, delay};
  }

  Node& node(std::size_t i) { return *nodes_.at(i); }
  std::size_t size() const { return nodes_.size(); }
  void observe(Observer observer) { observer_ = std::move(observer); }

  // Hands one event to a node at the current virtual time; its frames go on their cables.
  void feed(std::size_t i, GatewayEvent event) {
    for (const Action& action : nodes_[i]->engine.handle(std::move(event))) {
      const auto* send = std::get_if<gateway::action::Send>(&action);
      if (!send) {
        if (observer_) observer_(i, action, now_);
        continue;
      }
      auto end = ends_.find({i, send->interface});
      if (end == ends_.end()) continue;
      ++frames_sent_;
      in_flight_.push(
          InFlight{now_ + end->second.delay, sequence_++, end->second.node, end->second.interface, send->frame});
    }
  }

  // Delivers frames in arrival order until the mesh is quiet; returns the deliveries made.
  std::size_t run() {
    std::size_t delivered = 0;
    while (!in_flight_.empty()) {
      InFlight next = in_flight_.top();
      in_flight_.pop();
      now_ = next.at;
      ++nodes_[next.node]->received;
      feed(next.node, gateway::event::InboundFrame{next.interface, std::move(next.frame)});
      ++delivered;
    }
    return delivered;
  }

  Nanos now() const { return now_; }
  std::size_t frames_sent() const { return frames_sent_; }

  // A line: endpoint, `relays` relays, endpoint, each cable taking `delay`.
  static MeshSim line(std::size_t relays, Nanos delay) {
    MeshSim sim;
    std::size_t previous = sim.add_node(false);
    for (std::size_t i = 0; i < relays; ++i) {
      const std::size_t relay = sim.add_node(true);
      sim.connect(previous, relay, delay);
      previous = relay;
    }
    sim.connect(previous, sim.add_node(false), delay);
    return sim;
  }

  // `nodes` engines of which a fifth relay. The relays form a connected random graph (a random tree and as many
  // edges again); every endpoint hangs on one random relay, every fourth on a second one too. Cables take 5 to
  // 50 ms.
  static MeshSim random_mesh(std::size_t nodes, std::uint64_t seed) {
    MeshSim sim;
    Pick pick(seed);
    const std::size_t relays = std::max<std::size_t>(1, nodes / 5);
    auto delay = [&] { return std::chrono::milliseconds(5 + pick.below(46)); };
    for (std::size_t i = 0; i < relays; ++i) sim.add_node(true);
    std::set<std::pair<std::size_t, std::size_t>> cabled;
    auto cable = [&](std::size_t a, std::size_t b) {
      if (a == b || !cabled.insert({std::min(a, b), std::max(a, b)}).second) return;
      sim.connect(a, b, delay());
    };
    for (std::size_t i = 1; i < relays; ++i) cable(i, pick.below(i));
    for (std::size_t i = 0; i < relays && relays > 2; ++i) cable(pick.below(relays), pick.below(relays));
    for (std::size_t i = relays; i < nodes; ++i) {
      const std::size_t endpoint = sim.add_node(false);
      cable(endpoint, pick.below(relays));
      if (i % 4 == 0) cable(endpoint, pick.below(relays));
    }
    return sim;
  }

 private:
  static constexpr Instant kStart{1'000, 0};

  // Numbers below a bound, drawn from a seeded stream.
  struct Pick {
    explicit Pick(std::uint64_t seed) : random(seed) {}
    std::size_t below(std::size_t n) {
      std::uint64_t word = 0;
      random.fill(MutableByteView(reinterpret_cast<std::uint8_t*>(&word), sizeof word));
      return static_cast<std::size_t>(word % n);
    }
    SeededRandom random;
  };

  struct End {
    std::size_t node = 0;
    InterfaceId interface = 0;
    Nanos delay{0};
  };
  struct InFlight {
    Nanos at{0};
    std::uint64_t sequence = 0;  // ties go in sending order
    std::size_t node = 0;
    InterfaceId interface = 0;
    Frame frame;
    bool operator>(const InFlight& other) const { return at != other.at ? at > other.at : sequence > other.sequence; }
  };

  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<std::pair<std::size_t, InterfaceId>, End> ends_;
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> in_flight_;
  Observer observer_;
  Nanos now_{0};
  std::uint64_t sequence_ = 0;
  std::size_t frames_sent_ = 0;
};

}  // namespace nimbor::test
