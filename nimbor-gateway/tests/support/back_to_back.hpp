#pragma once
// Engines wired back to back through an in-process wire on a virtual clock. Every Send of one engine becomes an
// InboundFrame of the engine at the other end of that interface; the wire can drop, duplicate and reorder frames,
// and every action of every engine is recorded. Deterministic: each engine draws from its own scripted source.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/gateway/gateway_testing.hpp"

namespace nimbor::test {

using gateway::Action;
using gateway::GatewayEvent;
using gateway::Instant;
using gateway::InterfaceId;

// What the wire does with one frame put on it.
enum class Fate { Deliver, Drop, Duplicate };

// A repeatable stream of bytes (SplitMix64), different for every seed.
class SeededRandom final : public crypto::RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  void fill(MutableByteView out) override {
    for (auto& byte : out) {
      if (left_ == 0) {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word_ = z ^ (z >> 31);
        left_ = 8;
      }
      byte = static_cast<std::uint8_t>(word_);
      word_ >>= 8;
      --left_;
    }
  }

 private:
  std::uint64_t state_;
  std::uint64_t word_ = 0;
  int left_ = 0;
};

struct Node {
  Node(std::uint64_t seed, Instant start, bool transport)
      : random(std::make_unique<SeededRandom>(seed)),
        gateway(gateway::identity_generate(*random), transport, start, *random) {}

  std::unique_ptr<SeededRandom> random;
  gateway::Gateway gateway;
  std::vector<Action> log;  // every action, in order
};

class BackToBack {
 public:
  // The wire's choice for the n-th frame it carries (counted from 0 over the whole run).
  using FaultPlan = std::function<Fate(std::size_t n, const Frame& frame)>;

  explicit BackToBack(Instant start = Instant{1'000, 0}) : clock_(start) {}

  // A new engine; the seed makes its identity and every random draw differ from its peers'. A transport engine
  // relays between its interfaces.
  std::size_t add_node(bool transport = false) {
    nodes_.push_back(std::make_unique<Node>(nodes_.size() + 1, clock_, transport));
    return nodes_.size() - 1;
  }
  // One cable: interface `ia` of node a and `ib` of node b.
  void connect(std::size_t a, InterfaceId ia, std::size_t b, InterfaceId ib) {
    node(a).gateway.attach_interface(ia);
    node(b).gateway.attach_interface(ib);
    ends_[{a, ia}] = {b, ib};
    ends_[{b, ib}] = {a, ia};
  }

  Node& node(std::size_t i) { return *nodes_.at(i); }
  // A copy of node i's identity, made again from its seed: the engine keeps its own to itself.
  gateway::Identity identity_of(std::size_t i) const {
    SeededRandom again(i + 1);
    return gateway::identity_generate(again);
  }
  gateway::Gateway& engine(std::size_t i) { return node(i).gateway; }
  Instant now() const { return clock_; }

  void set_faults(FaultPlan plan) { faults_ = std::move(plan); }
  // Node i addresses its data and link requests for far destinations to the next hop of their path, as a
  // transport-aware mesh node does; the engine itself sends them without a transport id, so without this no
  // relay would forward them.
  void address_next_hop(std::size_t i) { addressing_.insert(i); }
  // Delivers the frames waiting on the wire newest first instead of oldest first.
  void set_reorder(bool reverse) { reverse_ = reverse; }

  // Hands one event to an engine; its frames go on the wire. Returns that engine's actions for the event.
  std::vector<Action> feed(std::size_t i, GatewayEvent event) {
    std::vector<Action> actions = node(i).gateway.handle(std::move(event));
    for (const Action& action : actions) {
      node(i).log.push_back(action);
      if (const auto* send = std::get_if<gateway::action::Send>(&action)) put_on_wire(i, *send);
    }
    return actions;
  }

  // Carries frames until the wire is quiet (or `limit` deliveries, against ping-pong without end).
  std::size_t run(std::size_t limit = 10'000) {
    std::size_t delivered = 0;
    while (!in_flight_.empty() && delivered < limit) {
      InFlight next;
      if (reverse_) {
        next = std::move(in_flight_.back());
        in_flight_.pop_back();
      } else {
        next = std::move(in_flight_.front());
        in_flight_.pop_front();
      }
      feed(next.node, gateway::event::InboundFrame{next.interface, std::move(next.frame)});
      ++delivered;
    }
    return delivered;
  }

  // Moves the virtual clock and ticks every engine, then carries what the ticks sent.
  void advance(std::chrono::nanoseconds by) {
    clock_ = Instant::from_duration(std::chrono::seconds(clock_.secs) + std::chrono::nanoseconds(clock_.nanos) + by);
    for (std::size_t i = 0; i < nodes_.size(); ++i) feed(i, gateway::event::Tick{clock_});
    run();
  }

  // The recorded actions of one kind, in order.
  template <class Kind>
  std::vector<Kind> actions_of(std::size_t i) const {
    std::vector<Kind> out;
    for (const Action& action : nodes_.at(i)->log) {
      if (const auto* a = std::get_if<Kind>(&action)) out.push_back(*a);
    }
    return out;
  }
  // The recorded link events of one form, in order.
  template <class Form>
  std::vector<Form> link_events(std::size_t i) const {
    std::vector<Form> out;
    for (const auto& event : actions_of<gateway::action::LinkEvent>(i)) {
      if (const auto* form = std::get_if<Form>(&event.event)) out.push_back(*form);
    }
    return out;
  }
  void clear_logs() {
    for (auto& n : nodes_) n->log.clear();
  }

 private:
  struct InFlight {
    std::size_t node = 0;
    InterfaceId interface = 0;
    Frame frame;
  };

  void put_on_wire(std::size_t from, const gateway::action::Send& send) {
    auto end = ends_.find({from, send.interface});
    if (end == ends_.end()) return;  // nothing plugged in there
    const Frame frame = addressing_.contains(from) ? addressed(from, send.frame) : send.frame;
    const Fate fate = faults_ ? faults_(carried_, frame) : Fate::Deliver;
    ++carried_;
    if (fate == Fate::Drop) return;
    in_flight_.push_back({end->second.first, end->second.second, frame});
    if (fate == Fate::Duplicate) in_flight_.push_back({end->second.first, end->second.second, frame});
  }

  Frame addressed(std::size_t from, const Frame& frame) {
    auto header = gateway::decode_header(frame);
    if (!header || header->transport_id || header->destination_type != gateway::DestinationType::Single ||
        (header->packet_type != gateway::PacketType::Data && header->packet_type != gateway::PacketType::LinkRequest)) {
      return frame;
    }
    const auto* path = gateway::GatewayTesting::path(engine(from), gateway::DestinationHash(header->destination));
    if (!path || path->hops == 0) return frame;
    gateway::PacketHeader h2 = *header;
    h2.header_type = gateway::HeaderType::H2;
    h2.transport = true;
    h2.transport_id = path->next_hop;
    Bytes out;
    (void)gateway::encode_header(h2, out);
    const ByteView payload = frame.view().subspan(header->header_len);
    out.insert(out.end(), payload.begin(), payload.end());
    return Frame(std::move(out));
  }

  Instant clock_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<std::pair<std::size_t, InterfaceId>, std::pair<std::size_t, InterfaceId>> ends_;
  std::deque<InFlight> in_flight_;
  FaultPlan faults_;
  std::set<std::size_t> addressing_;
  bool reverse_ = false;
  std::size_t carried_ = 0;
};

}  // namespace nimbor::test
