// The pipe listener on a node whose link the test plays: an initiator engine on a thread of its own answers the
// listener's frames, and the test moves the node's clock by hand to see what the engine's link timers do.
#include "commands/pipe_listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/iface/channel.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;

// Well past the link's time-out, so that only a listener that misses it runs into this.
constexpr std::uint64_t kTestDeadlineSecs = 3 * 4 * gateway::kKeepaliveSecs;

// Moved by the initiator's thread, read by the node's loop.
class HandClock final : public iface::Clock {
 public:
  iface::Instant now() const override {
    return iface::Instant(std::chrono::hours(1) + iface::Duration(offset_.load()));
  }
  void advance(iface::Duration by) { offset_ += by.count(); }

 private:
  std::atomic<iface::Duration::rep> offset_{0};
};

// A link made of bare channels, whose far side is the test.
struct FakeLink {
  FakeLink() {
    auto [out_tx, out_rx] = iface::make_channel<Frame>(iface::LINK_CHANNEL_CAPACITY);
    auto [in_tx, in_rx] = iface::make_channel<iface::LinkInbound>(iface::LINK_CHANNEL_CAPACITY);
    written = std::move(out_rx);
    arriving = std::move(in_tx);
    handle.emplace(std::move(out_tx), std::move(in_rx), iface::CancelToken(), iface::kNodeInterfaceId, nullptr);
  }
  std::optional<iface::InterfaceHandle> handle;
  iface::Receiver<Frame> written;
  iface::Sender<iface::LinkInbound> arriving;
};

// The initiator's side: it opens a link on the listener's first announce, sends `data` once the link is up, and
// then goes silent, never closing the link. Once `data` has come out of the listener, the clock is moved on.
class SilentInitiator {
 public:
  SilentInitiator(FakeLink& link, HandClock& clock, int output, std::string data)
      : link_(link), clock_(clock), output_(output), data_(std::move(data)) {}

  void run(std::atomic<bool>& stop) {
    crypto::OsRandom random;
    gateway::Gateway engine(gateway::identity_generate(random), false, gateway::Instant{1'000, 0}, random);
    engine.attach_interface(1);
    bool opened = false, sent = false, gave_up = false;
    std::chrono::steady_clock::time_point moved_at;
    std::string out;
    while (!stop) {
      auto frame = link_.written.try_receive();
      if (!frame) {
        if (sent && out.size() < data_.size()) read_output(out);
        if (sent && out == data_ && !moved_) {
          // Four keep-alive periods and a bit without a word from the initiator.
          clock_.advance(std::chrono::seconds(4 * gateway::kKeepaliveSecs + 10));
          moved_ = true;
          moved_at = std::chrono::steady_clock::now();
        }
        // A listener that goes on regardless is stopped by its test deadline rather than left hanging.
        if (moved_ && std::chrono::steady_clock::now() - moved_at > 10s && !gave_up) {
          clock_.advance(std::chrono::seconds(kTestDeadlineSecs));
          gave_up = true;
        }
        std::this_thread::sleep_for(1ms);
        continue;
      }
      for (auto& action : engine.handle(gateway::event::InboundFrame{1, std::move(*frame)})) {
        if (const auto* announce = std::get_if<gateway::action::AnnounceReceived>(&action); announce && !opened) {
          opened = true;
          send_all(engine.handle(gateway::event::OpenLink{announce->destination}));
        }
        if (const auto* event = std::get_if<gateway::action::LinkEvent>(&action)) {
          if (const auto* up = std::get_if<gateway::link_event::Established>(&event->event); up && !sent) {
            sent = true;
            send_all(engine.handle(gateway::event::LinkSend{0, up->link, Frame(Bytes(data_.begin(), data_.end()))}));
          }
        }
        if (const auto* send = std::get_if<gateway::action::Send>(&action))
          (void)link_.arriving.try_send(iface::LinkInbound::received(1, send->frame));
      }
    }
  }
  bool moved() const { return moved_; }

 private:
  void send_all(const std::vector<gateway::Action>& actions) {
    for (const auto& action : actions) {
      if (const auto* send = std::get_if<gateway::action::Send>(&action))
        (void)link_.arriving.try_send(iface::LinkInbound::received(1, send->frame));
    }
  }
  void read_output(std::string& out) {
    char buffer[256];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }

  FakeLink& link_;
  HandClock& clock_;
  int output_;
  std::string data_;
  std::atomic<bool> moved_{false};
};

TEST(PipeListener, AStreamWhoseLinkTheEngineTimesOutEndsTheListenerUnfinished) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  iface::Runtime runtime;
  HandClock clock;
  FakeLink link;
  crypto::OsRandom random;
  iface::NodeDriver node(std::move(*link.handle), gateway::identity_generate(random), runtime.executor(), 1s, clock);
  PipeListener listener(node, 3'600, output[1]);

  SilentInitiator initiator(link, clock, output[0], "the stream so far");
  std::atomic<bool> stop{false};
  std::thread far_side([&] { initiator.run(stop); });
  const iface::NodeEnd end = runtime.block_on(node.run(kTestDeadlineSecs));
  stop = true;
  far_side.join();
  ::close(output[0]);
  ::close(output[1]);

  EXPECT_EQ(end, iface::NodeEnd::Finished);
  EXPECT_TRUE(initiator.moved());
  EXPECT_EQ(listener.end(), PipeListener::End::StreamTimedOut);
}

}  // namespace
}  // namespace nimbor::cli
