// The tick: the only thing that moves the engine clock, expires table entries and runs the link timers.
#include <iterator>

#include "nimbor/gateway/gateway.hpp"

namespace nimbor::gateway {

std::vector<Action> Gateway::on_tick(event::Tick tick) {
  now_ = tick.now;  // also backwards: the caller's clock is the truth
  paths_.expire(now_);
  ratchets_.purge(now_);
  announce_seen_.expire(now_, kAnnounceSeenSecs);
  relay_seen_.expire(now_, kRelaySeenSecs);
  std::erase_if(receipts_, [&](const auto& entry) { return age_secs(now_, entry.second.sent) >= kReceiptSecs; });
  pending_requests_.expire(now_, kPendingRequestSecs);

  std::vector<Action> actions;
  run_link_timers(actions);
  return actions;
}

}  // namespace nimbor::gateway
