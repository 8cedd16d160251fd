// Framing throughput, and frames through a client and server link pair on loopback beside a plain Asio socket
// pair moving the same payload bytes in the same run.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <future>
#include <random>
#include <thread>

#include "nimbor/iface/runtime.hpp"
#include "nimbor/iface/tcp/framing.hpp"
#include "nimbor/iface/tcp/link.hpp"

namespace {

using namespace nimbor;
using namespace nimbor::iface;
using tcp = asio::ip::tcp;

// Uniform random bytes: about one in 128 needs escaping.
Bytes payload(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

void BM_Encode(benchmark::State& state) {
  const Bytes frame = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hdlc_encode(frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Encode)->Arg(500)->Arg(8000);

// A stream of encoded frames fed in reads of 8,192 bytes, as a reader does.
void BM_Deframe(benchmark::State& state) {
  Bytes wire;
  for (unsigned i = 0; i < 64; ++i) {
    const Bytes one = hdlc_encode(payload(static_cast<std::size_t>(state.range(0)), i));
    wire.insert(wire.end(), one.begin(), one.end());
  }
  std::vector<Bytes> frames;
  for (auto _ : state) {
    HdlcDeframer deframer;
    frames.clear();
    for (std::size_t at = 0; at < wire.size(); at += 8192) {
      deframer.feed(ByteView(wire.data() + at, std::min<std::size_t>(8192, wire.size() - at)), frames);
    }
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_Deframe)->Arg(500)->Arg(8000);

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

constexpr int kBatch = 2000;

void report(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> send_batch(InterfaceHandle& from, Frame frame) {
  for (int i = 0; i < kBatch; ++i) co_await from.outbound.send(frame);
}

asio::awaitable<void> move_batch(InterfaceHandle& from, InterfaceHandle& to, Frame frame) {
  asio::co_spawn(co_await asio::this_coro::executor, send_batch(from, frame), report);
  for (int i = 0; i < kBatch; ++i) co_await to.inbound.receive();
}

// Client link to server link: the holder, both links' tasks and their sockets share the runtime's one loop.
void BM_LinkPair(benchmark::State& state) {
  Runtime runtime;
  const std::string address = "127.0.0.1:" + std::to_string(free_port());
  auto server = runtime.block_on(tcp_server_start(runtime, TcpLinkConfig{address, 1}));
  auto client = runtime.block_on(tcp_client_start(runtime, TcpLinkConfig{address, 1}));
  if (!server || !client) {
    state.SkipWithError("link start failed");
    return;
  }
  const Frame frame(payload(static_cast<std::size_t>(state.range(0))));
  // One round first, so the server's connection writer exists before timing.
  runtime.block_on(move_batch(*client, *server, frame));
  for (auto _ : state) runtime.block_on(move_batch(*client, *server, frame));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
  client->cancel.cancel();
  server->cancel.cancel();
}
BENCHMARK(BM_LinkPair)->Arg(500)->Arg(8000)->UseRealTime();

// The same payloads over a plain socket pair: one write per frame on one worker, 8,192-byte reads on another.
void BM_PlainSocketPair(benchmark::State& state) {
  asio::thread_pool pool(2);
  tcp::acceptor acceptor(pool, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(asio::make_strand(pool)), reader(asio::make_strand(pool));
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  reader.set_option(tcp::no_delay(true));
  const Bytes frame = payload(static_cast<std::size_t>(state.range(0)));
  const std::size_t total = kBatch * frame.size();
  for (auto _ : state) {
    std::promise<void> done;
    asio::co_spawn(
        writer.get_executor(),
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kBatch; ++i) co_await asio::async_write(writer, asio::buffer(frame), asio::use_awaitable);
        },
        report);
    asio::co_spawn(
        reader.get_executor(),
        [&]() -> asio::awaitable<void> {
          std::array<std::uint8_t, 8192> buffer;
          for (std::size_t got = 0; got < total;)
            got += co_await reader.async_read_some(asio::buffer(buffer), asio::use_awaitable);
          done.set_value();
        },
        report);
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}
BENCHMARK(BM_PlainSocketPair)->Arg(500)->Arg(8000)->UseRealTime();

}  // namespace
