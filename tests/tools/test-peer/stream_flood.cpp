#include "stream_flood.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/channel.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/iface/node/driver.hpp"
#include "nimbor/iface/tcp/link.hpp"
#include "say.hpp"

namespace nimbor::test_peer {
namespace {

using namespace std::chrono_literals;

// Pieces sent every millisecond while fewer than kInFlight are waiting for the node's answer: as fast as the node
// takes them, up to about 1.6 MB a second. Pieces sent faster than the node proves them would fill the connection
// and hold this loop in its writes, and then the node in its writes of proofs to it, which no one would read.
constexpr int kPiecesPerTurn = 8;
constexpr std::uint64_t kInFlight = 512;

// A stream-data payload of stream 1, compressed: 64 KiB of repeated text in a little under 200 bytes.
Bytes compressed_piece() {
  Bytes text(gateway::kMaxStreamPiece);
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<std::uint8_t>("line of a log, "[i % 15] + i / 16384);
  }
  const Bytes stream =
      *gateway::bzip2::compress(text, std::numeric_limits<std::size_t>::max(), gateway::sequential_runner());
  Bytes payload(gateway::kStreamHeaderLen + stream.size());
  payload[0] = 0x40;  // compressed, stream 1
  payload[1] = 0x01;
  std::copy(stream.begin(), stream.end(), payload.begin() + gateway::kStreamHeaderLen);
  return payload;
}

bool announced(const std::vector<gateway::Action>& actions, const gateway::DestinationHash& target) {
  for (const auto& action : actions) {
    const auto* heard = std::get_if<gateway::action::AnnounceReceived>(&action);
    if (heard && heard->destination == target) return true;
  }
  return false;
}

std::optional<gateway::LinkId> established(const std::vector<gateway::Action>& actions) {
  for (const auto& action : actions) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    if (const auto* up = std::get_if<gateway::link_event::Established>(&event->event)) return up->link;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<int> flood_streams(iface::Runtime& rt, std::string address, gateway::DestinationHash target) {
  iface::TcpLinkConfig config{std::move(address), iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) {
    std::fprintf(stderr, "mesh-peer: %s\n", link.error().display().c_str());
    co_return 1;
  }
  crypto::OsRandom random;
  iface::NodeDriver node(std::move(*link), gateway::identity_generate(random), rt.executor(), 100ms);
  const Bytes piece = compressed_piece();
  bool opened = false;
  std::optional<gateway::LinkId> flooded;
  std::uint16_t sequence = 0;
  std::uint64_t sent = 0;
  std::uint64_t heard = 0;  // frames from the node, mostly the proofs of pieces
  node.on_frame([&](iface::NodeStep& step) {
    ++heard;
    if (!opened && announced(step.actions(), target)) {
      opened = true;
      step.handle(gateway::event::OpenLink{target});
    }
    if (!flooded) {
      flooded = established(step.actions());
      if (flooded) test::say("flooding");
    }
  });
  node.add_timer(1ms, [&](iface::NodeStep& step) {
    if (!flooded || sent > heard + kInFlight) return;
    sent += kPiecesPerTurn;
    for (int i = 0; i < kPiecesPerTurn; ++i) {
      step.handle(
          gateway::event::LinkSend{gateway::context::Channel, *flooded,
                                   Frame(gateway::encode_envelope(gateway::kStreamDataType, sequence++, piece))});
    }
  });
  test::say("ready");
  co_await node.run(std::nullopt);
  node.cancel_link();
  co_return 0;
}

}  // namespace nimbor::test_peer
