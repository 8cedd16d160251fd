// Framing throughput, and frames through a client and server link pair on loopback beside two anchors moving
// the same payload bytes in the same run, in interleaved rounds so load elsewhere on the machine hits all three
// alike: a plain socket pair (one asynchronous write per frame, 8,192-byte reads) and a fair one that also frames the
// bytes and writes and reads 64 KiB at a time. Goals: the link pair at least 3 times the plain pair at 500 bytes and
// 1.2 times at 8,000 bytes; at least 0.3 of the fair anchor at 500 bytes and 0.8 at 8,000 bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "nimbor/iface/runtime.hpp"
#include "nimbor/iface/tcp/framing.hpp"
#include "nimbor/iface/tcp/link.hpp"

namespace {

using namespace nimbor;
using namespace nimbor::iface;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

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

// A stream of encoded frames fed in reads of 65,536 bytes, as a reader does.
void BM_Deframe(benchmark::State& state) {
  Bytes wire;
  for (unsigned i = 0; i < 64; ++i) hdlc_encode_into(payload(static_cast<std::size_t>(state.range(0)), i), wire);
  std::vector<Bytes> frames;
  HdlcDeframer deframer;
  for (auto _ : state) {
    frames.clear();
    for (std::size_t at = 0; at < wire.size(); at += 65536) {
      deframer.feed(ByteView(wire.data() + at, std::min<std::size_t>(65536, wire.size() - at)), frames);
    }
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_Deframe)->Arg(500)->Arg(8000);

constexpr int kBatch = 2000;

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// Connects `writer` to `reader` over loopback, no-delay on both.
template <class Context>
void connect_pair(Context& context, tcp::socket& writer, tcp::socket& reader) {
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  reader.set_option(tcp::no_delay(true));
}

// Two connected sockets on a pool of two threads, each socket on its own strand.
struct PlainPair {
  asio::thread_pool pool{2};
  tcp::socket writer{asio::make_strand(pool)}, reader{asio::make_strand(pool)};
  PlainPair() { connect_pair(pool, writer, reader); }
};

asio::awaitable<void> write_each(tcp::socket& socket, const Bytes& frame) {
  for (int i = 0; i < kBatch; ++i) co_await asio::async_write(socket, asio::buffer(frame), asio::use_awaitable);
}

asio::awaitable<void> read_all(tcp::socket& socket, std::size_t total, std::promise<void>& done) {
  std::array<std::uint8_t, 8192> buffer;
  for (std::size_t got = 0; got < total;)
    got += co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
  done.set_value();
}

void rethrow(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

// The plain pair as the links were first measured against: one asynchronous write per frame on one worker,
// 8,192-byte reads on another.
Clock::duration plain_round(PlainPair& pair, const Bytes& frame) {
  const auto start = Clock::now();
  std::promise<void> done;
  asio::co_spawn(pair.writer.get_executor(), write_each(pair.writer, frame), rethrow);
  asio::co_spawn(pair.reader.get_executor(), read_all(pair.reader, kBatch * frame.size(), done), rethrow);
  done.get_future().wait();
  return Clock::now() - start;
}

// Two connected blocking sockets with no-delay, on an io_context nobody runs.
struct SocketPair {
  asio::io_context io;
  tcp::socket writer{io}, reader{io};
  SocketPair() { connect_pair(io, writer, reader); }
};

// Frames encoded into 64 KiB writes on one thread, 64 KiB reads deframed on another.
Clock::duration fair_round(SocketPair& pair, const Bytes& frame) {
  const auto start = Clock::now();
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(65536);
    HdlcDeframer deframer;
    std::vector<Bytes> frames;
    for (std::size_t got = 0; got < kBatch;) {
      const std::size_t n = pair.reader.read_some(asio::buffer(buffer));
      frames.clear();
      deframer.feed(ByteView(buffer.data(), n), frames);
      got += frames.size();
    }
  });
  Bytes batch;
  for (int i = 0; i < kBatch; ++i) {
    hdlc_encode_into(frame, batch);
    if (batch.size() >= 65536 || i + 1 == kBatch) {
      asio::write(pair.writer, asio::buffer(batch));
      batch.clear();
    }
  }
  reader.join();
  return Clock::now() - start;
}

// As the node driver does: take and queue without waiting, and wait only when there is nothing or no room.
asio::awaitable<void> send_batch(InterfaceHandle& from, Frame frame) {
  for (int i = 0; i < kBatch; ++i) {
    if (from.outbound.try_send(frame)) continue;
    co_await from.outbound.send(frame);
  }
}

// Counts frames only: the connection's start is an item of the inbound channel too.
asio::awaitable<void> receive_batch(InterfaceHandle& to) {
  for (int i = 0; i < kBatch;) {
    std::optional<LinkInbound> item;
    if (auto ready = to.inbound.try_receive()) {
      item = std::move(*ready);
    } else {
      item = co_await to.inbound.receive();
    }
    if (item && item->kind == LinkInbound::Kind::Frame) ++i;
  }
}

asio::awaitable<void> move_batch(InterfaceHandle& from, InterfaceHandle& to, Frame frame) {
  asio::co_spawn(co_await asio::this_coro::executor, send_batch(from, frame), rethrow);
  co_await receive_batch(to);
}

// Client link to server link: the holder, both links' tasks and their sockets share the runtime's one loop.
struct LinkPair {
  Runtime runtime;
  std::optional<InterfaceHandle> client, server;
  LinkPair() {
    const std::string address = "127.0.0.1:" + std::to_string(free_port());
    auto listening = runtime.block_on(tcp_server_start(runtime, TcpLinkConfig{address, 1}));
    auto connected = runtime.block_on(tcp_client_start(runtime, TcpLinkConfig{address, 1}));
    if (listening && connected) {
      server.emplace(std::move(*listening));
      client.emplace(std::move(*connected));
    }
  }
  ~LinkPair() {
    if (client) client->cancel.cancel();
    if (server) server->cancel.cancel();
  }
};

Clock::duration link_round(LinkPair& pair, const Frame& frame) {
  const auto start = Clock::now();
  pair.runtime.block_on(move_batch(*pair.client, *pair.server, frame));
  return Clock::now() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each iteration is one round of all three; the counters are the link pair's median throughput ratios.
void BM_LinkPairBesideAnchors(benchmark::State& state) {
  const Bytes bytes = payload(static_cast<std::size_t>(state.range(0)));
  const Frame frame{Bytes(bytes)};
  PlainPair plain;
  SocketPair fair;
  LinkPair links;
  if (!links.client) {
    state.SkipWithError("link start failed");
    return;
  }
  // One round first, so the server's connection writer exists and every buffer is warm before timing.
  link_round(links, frame);
  plain_round(plain, bytes);
  fair_round(fair, bytes);
  std::vector<double> vs_plain, vs_fair, link_seconds;
  for (auto _ : state) {
    const auto p = plain_round(plain, bytes);
    const auto l = link_round(links, frame);
    const auto f = fair_round(fair, bytes);
    vs_plain.push_back(std::chrono::duration<double>(p) / l);
    vs_fair.push_back(std::chrono::duration<double>(f) / l);
    link_seconds.push_back(std::chrono::duration<double>(l).count());
    state.SetIterationTime(std::chrono::duration<double>(l).count());
  }
  state.counters["vs_plain"] = median(vs_plain);
  state.counters["vs_fair"] = median(vs_fair);
  state.counters["link_MB/s"] = static_cast<double>(kBatch * bytes.size()) / median(link_seconds) / 1e6;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}
BENCHMARK(BM_LinkPairBesideAnchors)->Arg(500)->Arg(8000)->UseManualTime()->MinTime(1.0);

}  // namespace
