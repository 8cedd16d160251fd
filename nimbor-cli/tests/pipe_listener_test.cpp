// The pipe listener on a node whose link the test plays: an initiator engine on a thread of its own answers the
// listener's frames, and the test moves the node's clock by hand to see what the engine's link timers do.
#include "commands/pipe_listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Initiators, each over a connection of its own to the listener's server link, that follow scripts: the far side
// of the tests on who owns the stream and which connection's end counts.
struct Step {
  enum class Kind {
    Open,          // asks for the listener's path and opens a link on its announce; waits until the link is up
    Send,          // sends `text` on the link
    AwaitOutput,   // waits until the listener has written exactly `text`
    AwaitClosed,   // waits until the listener has closed this initiator's link
    AwaitDone,     // waits until initiator `other` (counted from 0) has gone through its whole script
    CloseLink,     // closes the link, as at the end of standard input
    EndConnection  // the connection ends; nothing more comes over it
  };
  Step(Kind what, std::string with = {}, std::size_t initiator = 0)
      : kind(what), text(std::move(with)), other(initiator) {}
  Kind kind;
  std::string text;
  std::size_t other;
};

class ScriptedInitiators {
 public:
  ScriptedInitiators(FakeLink& link, int output, gateway::DestinationHash listener,
                     const std::vector<std::vector<Step>>& scripts)
      : link_(link), output_(output), listener_(listener) {
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      initiators_.push_back(std::make_unique<Initiator>(random_, i + 1, scripts[i]));
    }
  }

  void run(const std::atomic<bool>& stop) {
    for (auto& initiator : initiators_) (void)link_.arriving.try_send(iface::LinkInbound::opened(initiator->id));
    while (!stop) {
      if (auto frame = link_.written.try_receive()) {
        // The server link writes every frame to every connection.
        for (auto& initiator : initiators_) {
          if (!initiator->ended) hear(*initiator, initiator->engine.handle(gateway::event::InboundFrame{1, *frame}));
        }
        continue;
      }
      read_output();
      bool moved = false;
      for (auto& initiator : initiators_) moved = advance(*initiator) || moved;
      if (!moved) std::this_thread::sleep_for(1ms);
    }
  }

  bool closed_by_listener(std::size_t initiator) const { return initiators_[initiator]->closed; }
  // What the listener wrote, once the run has stopped.
  std::string output() {
    read_output();
    return out_;
  }
  bool done(std::size_t initiator) const {
    return initiators_[initiator]->next == initiators_[initiator]->script.size();
  }

 private:
  struct Initiator {
    Initiator(crypto::OsRandom& random, iface::ConnectionId connection, std::vector<Step> steps)
        : engine(gateway::identity_generate(random), false, gateway::Instant{1'000, 0}, random),
          id(connection),
          script(std::move(steps)) {
      engine.attach_interface(1);
    }
    gateway::Gateway engine;
    iface::ConnectionId id;
    std::vector<Step> script;
    std::size_t next = 0;
    bool asked = false;
    bool opening = false;
    std::optional<gateway::LinkId> link;
    bool closing = false;  // it closed the link itself
    bool closed = false;   // the listener closed it
    bool ended = false;
  };

  // Writes the frames of `actions` over the initiator's connection, and notes what happened to its link.
  void hear(Initiator& initiator, const std::vector<gateway::Action>& actions) {
    for (const auto& action : actions) {
      if (const auto* send = std::get_if<gateway::action::Send>(&action)) {
        (void)link_.arriving.try_send(iface::LinkInbound::received(initiator.id, send->frame));
      } else if (const auto* announce = std::get_if<gateway::action::AnnounceReceived>(&action)) {
        if (initiator.asked && !initiator.opening && announce->destination == listener_) {
          initiator.opening = true;
          hear(initiator, initiator.engine.handle(gateway::event::OpenLink{listener_}));
        }
      } else if (const auto* event = std::get_if<gateway::action::LinkEvent>(&action)) {
        if (const auto* up = std::get_if<gateway::link_event::Established>(&event->event)) initiator.link = up->link;
        const auto* closed = std::get_if<gateway::link_event::Closed>(&event->event);
        if (closed && initiator.link && closed->link == *initiator.link && !initiator.closing) initiator.closed = true;
      }
    }
  }

  // Takes the initiator's script as far as it goes now; true when it moved.
  bool advance(Initiator& initiator) {
    bool moved = false;
    while (!initiator.ended && initiator.next < initiator.script.size()) {
      const Step& step = initiator.script[initiator.next];
      switch (step.kind) {
        case Step::Kind::Open:
          if (!initiator.asked) {
            initiator.asked = true;
            hear(initiator, initiator.engine.handle(gateway::event::RequestPath{listener_}));
          }
          if (!initiator.link) return moved;
          break;
        case Step::Kind::Send:
          hear(initiator, initiator.engine.handle(gateway::event::LinkSend{
                              0, *initiator.link, Frame(Bytes(step.text.begin(), step.text.end()))}));
          break;
        case Step::Kind::AwaitOutput:
          if (out_ != step.text) return moved;
          break;
        case Step::Kind::AwaitClosed:
          if (!initiator.closed) return moved;
          break;
        case Step::Kind::AwaitDone:
          if (!done(step.other)) return moved;
          break;
        case Step::Kind::CloseLink:
          initiator.closing = true;
          hear(initiator, initiator.engine.handle(gateway::event::CloseLink{*initiator.link}));
          break;
        case Step::Kind::EndConnection:
          (void)link_.arriving.try_send(iface::LinkInbound::ended(initiator.id));
          initiator.ended = true;
          break;
      }
      ++initiator.next;
      moved = true;
    }
    return moved;
  }

  void read_output() {
    char buffer[256];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n > 0) out_.append(buffer, static_cast<std::size_t>(n));
  }

  crypto::OsRandom random_;
  FakeLink& link_;
  int output_;
  gateway::DestinationHash listener_;
  std::vector<std::unique_ptr<Initiator>> initiators_;
  std::string out_;
};

struct ConnectionCase {
  std::string name;
  std::vector<std::vector<Step>> scripts;
  PipeListener::End end;
  std::string output;
  std::vector<bool> closed_by_listener;  // per initiator
  friend void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }
};

class PipeListenerConnections : public ::testing::TestWithParam<ConnectionCase> {};

// Which connection carried the stream decides whether a connection's end ends the listener; any link but the
// stream that delivers data is closed, and the stream goes on.
TEST_P(PipeListenerConnections, EndOnlyWithTheStreamsOwnCloseOrConnection) {
  const ConnectionCase& c = GetParam();
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  iface::Runtime runtime;
  FakeLink link;
  crypto::OsRandom random;
  iface::NodeDriver node(std::move(*link.handle), gateway::identity_generate(random), runtime.executor(), 1s);
  // The idle period is a second, so that a listener that wrongly waits on after an ignored end stops soon.
  PipeListener listener(node, 1, output[1]);

  ScriptedInitiators initiators(link, output[0], listener.destination(), c.scripts);
  std::atomic<bool> stop{false};
  std::thread far_side([&] { initiators.run(stop); });
  const iface::NodeEnd end = runtime.block_on(node.run(30));
  stop = true;
  far_side.join();
  const std::string written = initiators.output();
  ::close(output[0]);
  ::close(output[1]);

  EXPECT_EQ(end, iface::NodeEnd::Finished);
  EXPECT_EQ(listener.end(), c.end);
  EXPECT_EQ(written, c.output);
  for (std::size_t i = 0; i < c.closed_by_listener.size(); ++i) {
    EXPECT_EQ(initiators.closed_by_listener(i), c.closed_by_listener[i]) << "initiator " << i + 1;
  }
}

using K = Step::Kind;

std::vector<Step> then(std::vector<Step> script, std::initializer_list<Step> more) {
  script.insert(script.end(), more);
  return script;
}

// The stream's initiator sends, then waits for the stranger (initiator 1) to have gone through its script.
const std::vector<Step> kHolder = {{K::Open}, {K::Send, "first"}, {K::AwaitOutput, "first"}, {K::AwaitDone, "", 1}};
// Another initiator that sends while the stream is held, until the listener closes its link.
const std::vector<Step> kStranger = {{K::AwaitOutput, "first"}, {K::Open}, {K::Send, "intruder"}, {K::AwaitClosed}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeListenerConnections,
    ::testing::Values(ConnectionCase{"the_carrier_ends",
                                     {{{K::Open}, {K::Send, "abc"}, {K::AwaitOutput, "abc"}, {K::EndConnection}}},
                                     PipeListener::End::CarrierLost,
                                     "abc",
                                     {false}},
                      ConnectionCase{"a_connection_ends_before_any_data",
                                     {{{K::Open}, {K::EndConnection}}},
                                     PipeListener::End::Idle,
                                     "",
                                     {false}},
                      ConnectionCase{"another_connection_ends",
                                     {{{K::Open},
                                       {K::Send, "abc"},
                                       {K::AwaitOutput, "abc"},
                                       {K::AwaitDone, "", 1},
                                       {K::Send, "def"},
                                       {K::CloseLink}},
                                      {{K::AwaitOutput, "abc"}, {K::Open}, {K::EndConnection}}},
                                     PipeListener::End::PeerClosed,
                                     "abcdef",
                                     {false, false}},
                      ConnectionCase{"a_stranger_is_closed_and_the_stream_closes",
                                     {then(kHolder, {{K::Send, " and more"}, {K::CloseLink}}), kStranger},
                                     PipeListener::End::PeerClosed,
                                     "first and more",
                                     {false, true}},
                      ConnectionCase{"a_stranger_is_closed_and_then_the_carrier_ends",
                                     {then(kHolder, {{K::EndConnection}}), then(kStranger, {{K::EndConnection}})},
                                     PipeListener::End::CarrierLost,
                                     "first",
                                     {false, true}}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace nimbor::cli
