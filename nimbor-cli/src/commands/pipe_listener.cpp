#include "commands/pipe_listener.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "commands/link_events.hpp"
#include "names.hpp"
#include "nimbor/cli/output.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;

constexpr iface::Duration kAnnounceEvery = 2s;

}  // namespace

PipeListener::PipeListener(iface::NodeDriver& node, std::uint64_t timeout_seconds, int output)
    : output_(output), destination_(node.engine().register_destination(pipe_destination_name())) {
  node.add_timer(kAnnounceEvery, [this](iface::NodeStep& step) {
    step.handle(gateway::event::AnnounceDestination{destination_, Frame(Bytes{'p', 'i', 'p', 'e'})});
  });
  // Its first tick falls one period after the start: the listener waits that long for data.
  const auto idle_period = std::chrono::seconds(std::max<std::uint64_t>(timeout_seconds, 1));
  node.add_timer(
      idle_period,
      [this](iface::NodeStep& step) {
        if (stream_) return;
        end_ = End::Idle;
        step.finish();
      },
      false);
  node.on_frame([this](iface::NodeStep& step) { on_frame(step); });
  node.on_tick([this](iface::NodeStep& step) { on_tick(step); });
  node.on_connection_ended([this](iface::NodeStep& step) { on_connection_ended(step); });
}

// The actions are examined in order: the stream's data is written as it comes, and its close ends the listener
// without writing what comes after it. Every other link that delivers data is closed once they have been.
void PipeListener::on_frame(iface::NodeStep& step) {
  std::vector<gateway::LinkId> strangers;
  for (const auto& action : step.actions()) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    if (const auto* data = std::get_if<gateway::link_event::Data>(&event->event)) {
      if (!stream_) stream_ = data->link;
      if (data->link != *stream_) {
        if (std::find(strangers.begin(), strangers.end(), data->link) == strangers.end()) {
          strangers.push_back(data->link);
        }
        continue;
      }
      carrier_ = step.connection();
      const std::string_view bytes(reinterpret_cast<const char*>(data->payload.data()), data->payload.size());
      if (const int err = write_all(output_, bytes); err != 0) {
        output_error_ = iface::IoError::from_errno(err);
        end_ = End::OutputFailed;
        step.finish();
        return;
      }
    } else if (const auto* closed = std::get_if<gateway::link_event::Closed>(&event->event)) {
      if (stream_ && closed->link == *stream_) {
        end_ = End::PeerClosed;
        step.finish();
        return;
      }
    }
  }
  for (const auto& link : strangers) step.handle(gateway::event::CloseLink{link});
}

// Only the engine's timers close a link on a tick: for the stream, the initiator has gone without closing it,
// and the stream cannot be whole.
void PipeListener::on_tick(iface::NodeStep& step) {
  if (stream_ && link_closed(step.actions(), *stream_)) {
    end_ = End::StreamTimedOut;
    step.finish();
  }
}

// The connection's end comes behind every frame it carried, so a close that it carried has been seen by now.
void PipeListener::on_connection_ended(iface::NodeStep& step) {
  if (carrier_ && step.connection() == carrier_) {
    end_ = End::CarrierLost;
    step.finish();
  }
}

}  // namespace nimbor::cli
