#include "nimbor/iface/runtime.hpp"

#include <thread>

namespace nimbor::iface {
namespace {

std::size_t default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

Runtime::Runtime() : workers_(default_worker_count()) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_main() {
  main_.restart();
  main_.run();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  workers_.stop();
  workers_.join();
}

}  // namespace nimbor::iface
