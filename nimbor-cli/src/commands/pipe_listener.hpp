#pragma once
// The pipe listener's part of a node: it announces the pipe destination every two seconds, writes the stream to
// its output as the data arrives, and decides when the listener ends. The stream is the first link that delivers
// data: any other link that delivers data is closed at once, its data not written, so that its initiator learns
// that it was not heard; only the stream's own close, or the end of the connection that carried it, ends the
// listener, so no one else who reaches it can splice bytes into the output or cut it short.
#include <cstdint>
#include <optional>

#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/iface/io_error.hpp"
#include "nimbor/iface/node/driver.hpp"

namespace nimbor::cli {

class PipeListener {
 public:
  enum class End {
    Running,
    Idle,            // no data within the idle period
    PeerClosed,      // the stream's far side closed it
    StreamTimedOut,  // the engine's timers closed the stream's link: the initiator went without closing
    CarrierLost,     // the connection that carried the stream ended before the stream's close came
    OutputFailed,    // the output could not be written
  };

  // Registers the pipe destination and installs the listener's timers and handlers on `node`. The idle period
  // is `timeout_seconds`, at least one second; the stream is written to the file descriptor `output`.
  PipeListener(iface::NodeDriver& node, std::uint64_t timeout_seconds, int output);
  // The handlers refer to this object.
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  const gateway::DestinationHash& destination() const { return destination_; }
  End end() const { return end_; }
  // The failed write's error, once the end is OutputFailed.
  const std::optional<iface::IoError>& output_error() const { return output_error_; }

 private:
  void on_frame(iface::NodeStep& step);
  void on_tick(iface::NodeStep& step);
  void on_connection_ended(iface::NodeStep& step);

  int output_;
  gateway::DestinationHash destination_;
  std::optional<gateway::LinkId> stream_;
  // The connection that the stream's data last came over.
  std::optional<iface::ConnectionId> carrier_;
  End end_ = End::Running;
  std::optional<iface::IoError> output_error_;
};

}  // namespace nimbor::cli
