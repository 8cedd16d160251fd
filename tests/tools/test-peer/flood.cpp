#include "flood.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "hex.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/iface/tcp/framing.hpp"
#include "say.hpp"

namespace nimbor::test_peer {
namespace {

using asio::use_awaitable;
using asio::experimental::as_tuple;

// About 64 KiB of one announce, encoded again and again, with the last byte of its signature changed.
std::shared_ptr<const Bytes> bad_announces(std::string& destination_hex) {
  crypto::OsRandom random;
  gateway::Gateway engine(gateway::identity_generate(random), false, gateway::Instant::from_steady({}), random);
  engine.attach_interface(1);
  const auto destination = engine.register_destination(gateway::DestinationName("testpeer", {"probe"}));
  destination_hex = test::hex(destination);
  auto wire = std::make_shared<Bytes>();
  for (const auto& action : engine.handle(gateway::event::AnnounceDestination{destination, Frame()})) {
    const auto* send = std::get_if<gateway::action::Send>(&action);
    if (!send) continue;
    // Without application data the announce ends with its signature.
    Bytes announce = send->frame.to_bytes();
    // Flipping one bit spoils the signature but keeps the frame's length. The first Send fills the
    // block with whole encoded frames until it holds at least 65536 bytes; a later Send would find
    // it full and add nothing.
    announce.back() ^= 0x01;
    while (wire->size() < 65536) iface::hdlc_encode_into(announce, *wire);
  }
  return wire;
}

asio::awaitable<void> flood(asio::ip::tcp::socket connection, std::shared_ptr<const Bytes> wire) {
  for (;;) {
    // Awaiting each write paces the loop to what the peer takes; an error ends the coroutine,
    // which closes the socket.
    auto [error, written] = co_await asio::async_write(connection, asio::buffer(*wire), as_tuple(use_awaitable));
    if (error) co_return;
  }
}

}  // namespace

asio::awaitable<int> flood_every_connection(std::uint16_t port) {
  std::string destination;
  const auto wire = bad_announces(destination);
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), port});
  test::say("destination " + destination);
  test::say("ready");
  for (;;) {
    auto connection = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(executor, flood(std::move(connection), wire), [](std::exception_ptr) {});
  }
}

}  // namespace nimbor::test_peer
