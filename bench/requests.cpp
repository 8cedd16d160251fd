// Request round trips over one link, both engines in one process, timed in the same iterations as round trips
// of plain link data of the same size: the difference is what requests add to the link (their payload form, the
// packet hash that names them, the policy and the per-link bookkeeping).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"

using namespace nimbor;
using namespace nimbor::gateway;

namespace {

using Clock = std::chrono::steady_clock;

template <class Kind>
const Kind& only(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    if (const auto* found = std::get_if<Kind>(&action)) return *found;
  }
  std::abort();
}

// Two engines with an established link from a to b.
struct LinkedPair {
  LinkedPair()
      : a(identity_generate(random), false, Instant{1, 0}, random),
        b(identity_generate(random), false, Instant{1, 0}, random) {
    a.attach_interface(1);
    b.attach_interface(1);
    const DestinationHash service = b.register_destination(DestinationName("dvntransport", {"remote", "management"}));
    a.handle(event::InboundFrame{1, only<action::Send>(b.handle(event::AnnounceDestination{service, Frame()})).frame});
    const auto request = only<action::Send>(a.handle(event::OpenLink{service})).frame;
    const auto proof = only<action::Send>(b.handle(event::InboundFrame{1, request})).frame;
    const auto rtt = a.handle(event::InboundFrame{1, proof});
    link = std::get<link_event::Established>(only<action::LinkEvent>(rtt).event).link;
    b.handle(event::InboundFrame{1, only<action::Send>(rtt).frame});
  }
  crypto::OsRandom random;
  Gateway a;
  Gateway b;
  LinkId link;
};

void request_round_trip(LinkedPair& pair, const Bytes& path, const Frame& data) {
  const auto sent = pair.a.handle(event::SendRequest{pair.link, path, data});
  const auto received = pair.b.handle(event::InboundFrame{1, only<action::Send>(sent).frame});
  const auto& request = only<action::RequestReceived>(received);
  const auto answered = pair.b.handle(event::SendResponse{pair.link, request.request_id, data});
  const auto response = pair.a.handle(event::InboundFrame{1, only<action::Send>(answered).frame});
  benchmark::DoNotOptimize(only<action::ResponseReceived>(response));
}

void link_data_round_trip(LinkedPair& pair, const Frame& data) {
  const auto sent = pair.a.handle(event::LinkSend{0, pair.link, data});
  const auto received = pair.b.handle(event::InboundFrame{1, only<action::Send>(sent).frame});
  benchmark::DoNotOptimize(only<action::LinkEvent>(received));
  const auto back = pair.b.handle(event::LinkSend{0, pair.link, data});
  const auto answered = pair.a.handle(event::InboundFrame{1, only<action::Send>(back).frame});
  benchmark::DoNotOptimize(only<action::LinkEvent>(answered));
}

// Each iteration makes one round trip of each kind, so both see the same machine at the same moment.
void BM_RequestBesideLinkData(benchmark::State& state) {
  LinkedPair pair;
  const Frame data(Bytes(static_cast<std::size_t>(state.range(0)), 0xC2));
  const Bytes path{'/', 's', 't', 'a', 't', 'u', 's'};
  Clock::duration requests{0}, link_data{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    request_round_trip(pair, path, data);
    const auto middle = Clock::now();
    link_data_round_trip(pair, data);
    requests += middle - start;
    link_data += Clock::now() - middle;
  }
  const double n = static_cast<double>(state.iterations());
  const double request_rate = n / std::chrono::duration<double>(requests).count();
  const double data_rate = n / std::chrono::duration<double>(link_data).count();
  state.counters["request_round_trips_per_s"] = request_rate;
  state.counters["link_data_round_trips_per_s"] = data_rate;
  state.counters["request_to_link_data"] = request_rate / data_rate;
}
BENCHMARK(BM_RequestBesideLinkData)->Arg(2)->Arg(1'024)->Arg(8'000);

}  // namespace
