// The mesh in simulation, on virtual time: a line of relays and random meshes of growing size (a fifth of the
// engines relay). For each it prints what one announce costs the mesh in frames, how long until every engine has
// a path to the announced destination, what the path tables weigh per engine once every endpoint has announced,
// and what a flood of announces from one engine costs the others; then how each figure grows from the smallest
// random mesh to the largest.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/path_table.hpp"
#include "support/mesh_sim.hpp"

using namespace nimbor;
using namespace nimbor::gateway;
using test::MeshSim;

namespace {

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

// Heap bytes per path of a table of 8,192, hash buckets and the recency order included.
double bytes_per_path() {
  crypto::OsRandom random;
  constexpr std::uint32_t kCount = 8'192;
  const std::size_t before = heap_in_use();
  auto paths = std::make_unique<PathTable>(random);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    DestinationHash::Array bytes{};
    for (int b = 0; b < 4; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    paths->learn(PathRecord{Instant{}, Instant{}, DestinationHash(bytes), {}, 1, 0});
  }
  return static_cast<double>(heap_in_use() - before) / kCount;
}

struct Figures {
  std::string name;
  std::size_t nodes = 0;
  std::size_t endpoints = 0;
  std::size_t announces = 0;
  double frames_per_announce = 0;
  double ms_until_all_mean = 0;
  double ms_until_all_max = 0;
  std::size_t never_reached = 0;    // engine and announce pairs without a path at the end
  double path_kib_per_node = 0;     // every endpoint announced once
  double heap_per_destination = 0;  // heap per engine per destination it learned, all tables included
  double flood_frames = 0;          // per flood announce, mesh-wide
  double flood_received_mean = 0;   // frames each other engine takes in (and verifies) per flood announce
  double flood_received_max = 0;
  double flood_cpu_us = 0;  // real time the whole mesh spends per flood announce
};

Figures measure(std::string name, MeshSim sim, std::size_t sample, std::size_t flood, double path_bytes) {
  Figures f;
  f.name = std::move(name);
  f.nodes = sim.size();
  std::vector<std::size_t> endpoints;
  for (std::size_t i = 0; i < sim.size(); ++i) {
    if (!sim.node(i).relay) endpoints.push_back(i);
  }
  f.endpoints = endpoints.size();

  // When each engine first learns a path to the destination being announced; made before the heap is measured.
  constexpr MeshSim::Nanos kNever{-1};
  std::vector<MeshSim::Nanos> first(sim.size(), kNever);
  DestinationHash announced;
  sim.observe([&](std::size_t node, const Action& action, MeshSim::Nanos at) {
    const auto* path = std::get_if<action::PathLearned>(&action);
    if (path && path->destination == announced && first[node] == kNever) first[node] = at;
  });

  // Announcers spread evenly over the endpoints.
  const std::size_t step = std::max<std::size_t>(1, endpoints.size() / std::min(sample, endpoints.size()));
  const std::size_t heap_before = heap_in_use();
  double frames = 0, until_all = 0;
  for (std::size_t k = 0; k < endpoints.size() && f.announces < sample; k += step) {
    const std::size_t origin = endpoints[k];
    announced = sim.node(origin).engine.register_destination(DestinationName("mesh", {}));
    std::fill(first.begin(), first.end(), kNever);
    const std::size_t sent_before = sim.frames_sent();
    const MeshSim::Nanos start = sim.now();
    sim.feed(origin, event::AnnounceDestination{announced, Frame()});
    sim.run();
    frames += static_cast<double>(sim.frames_sent() - sent_before);
    MeshSim::Nanos last{0};
    for (std::size_t i = 0; i < sim.size(); ++i) {
      if (i == origin) continue;
      if (first[i] == kNever) {
        ++f.never_reached;
        continue;
      }
      last = std::max(last, first[i] - start);
    }
    const double ms = std::chrono::duration<double, std::milli>(last).count();
    until_all += ms;
    f.ms_until_all_max = std::max(f.ms_until_all_max, ms);
    ++f.announces;
  }
  const double heap_grown = static_cast<double>(heap_in_use() - heap_before);
  f.frames_per_announce = frames / static_cast<double>(f.announces);
  f.ms_until_all_mean = until_all / static_cast<double>(f.announces);
  f.heap_per_destination = heap_grown / static_cast<double>(f.announces * (sim.size() - 1));
  f.path_kib_per_node = static_cast<double>(f.endpoints - 1) * path_bytes / 1'024.0;

  // One endpoint announces `flood` destinations of its own, one after another.
  if (flood > 0) {
    const std::size_t flooder = endpoints.front();
    std::vector<std::size_t> received_before(sim.size());
    for (std::size_t i = 0; i < sim.size(); ++i) received_before[i] = sim.node(i).received;
    announced = DestinationHash();
    const std::size_t sent_before = sim.frames_sent();
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t n = 0; n < flood; ++n) {
      const DestinationHash destination =
          sim.node(flooder).engine.register_destination(DestinationName("flood", {std::to_string(n)}));
      sim.feed(flooder, event::AnnounceDestination{destination, Frame()});
      sim.run();
    }
    const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    f.flood_frames = static_cast<double>(sim.frames_sent() - sent_before) / static_cast<double>(flood);
    double total = 0;
    for (std::size_t i = 0; i < sim.size(); ++i) {
      if (i == flooder) continue;
      const double got = static_cast<double>(sim.node(i).received - received_before[i]) / static_cast<double>(flood);
      total += got;
      f.flood_received_max = std::max(f.flood_received_max, got);
    }
    f.flood_received_mean = total / static_cast<double>(sim.size() - 1);
    f.flood_cpu_us = elapsed / static_cast<double>(flood);
  }
  return f;
}

void print(const Figures& f) {
  std::printf("%-14s %6zu %7zu %9.1f %9.1f %9.1f %6zu %10.1f %9.0f %9.1f %7.2f %7.1f %10.0f\n", f.name.c_str(), f.nodes,
              f.announces, f.frames_per_announce, f.ms_until_all_mean, f.ms_until_all_max, f.never_reached,
              f.path_kib_per_node, f.heap_per_destination, f.flood_frames, f.flood_received_mean, f.flood_received_max,
              f.flood_cpu_us);
}

// The exponent k of value ~ nodes^k between two meshes, and what it reads as.
void growth(const char* what, double small, double large, double nodes_small, double nodes_large) {
  const double k = std::log(large / small) / std::log(nodes_large / nodes_small);
  const char* reads = k < 0.25   ? "about constant"
                      : k < 0.75 ? "sublinear"
                      : k < 1.4  ? "linear"
                      : k < 2.4  ? "quadratic"
                                 : "faster";
  std::printf("  %-40s %10.2f -> %10.2f   exponent %5.2f  (%s)\n", what, small, large, k, reads);
}

}  // namespace

// Takes no options; ignores the ones the benchmark runner passes to every program.
int main() {
  using namespace std::chrono_literals;
  const double path_bytes = bytes_per_path();
  std::printf("mesh simulation (virtual time; every cable 5-50 ms one way, the line 20 ms); %.0f heap bytes per path\n",
              path_bytes);
  std::printf("%-14s %6s %7s %9s %9s %9s %6s %10s %9s %9s %7s %7s %10s\n", "mesh", "nodes", "sample", "frames/an",
              "ms-all", "ms-max", "miss", "pathKiB/nd", "B/dest/nd", "fl-frames", "fl-recv", "fl-max", "fl-cpu-us");
  print(measure("line of 10", MeshSim::line(10, 20ms), 2, 8, path_bytes));
  std::vector<Figures> meshes;
  for (auto [nodes, sample, flood] : {std::tuple{50, 40, 32}, std::tuple{200, 32, 24}, std::tuple{1'000, 12, 12}}) {
    meshes.push_back(measure("random " + std::to_string(nodes), MeshSim::random_mesh(nodes, 2'026 + nodes), sample,
                             flood, path_bytes));
    print(meshes.back());
  }
  const Figures& small = meshes.front();
  const Figures& large = meshes.back();
  const double n0 = static_cast<double>(small.nodes), n1 = static_cast<double>(large.nodes);
  std::printf("growth from %zu to %zu engines:\n", small.nodes, large.nodes);
  growth("frames per announce (mesh-wide)", small.frames_per_announce, large.frames_per_announce, n0, n1);
  growth("ms until every engine has the path", small.ms_until_all_mean, large.ms_until_all_mean, n0, n1);
  growth("path-table KiB per engine, all announced", small.path_kib_per_node, large.path_kib_per_node, n0, n1);
  growth("path-table KiB, whole mesh", small.path_kib_per_node * n0, large.path_kib_per_node * n1, n0, n1);
  growth("flood: frames per flood announce", small.flood_frames, large.flood_frames, n0, n1);
  growth("flood: frames taken in per engine", small.flood_received_mean, large.flood_received_mean, n0, n1);
  growth("flood: mesh cpu us per flood announce", small.flood_cpu_us, large.flood_cpu_us, n0, n1);
  return 0;
}
