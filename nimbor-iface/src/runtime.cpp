#include "nimbor/iface/runtime.hpp"

#include <unistd.h>

#include <string>
#include <thread>

#include "nimbor/iface/io_error.hpp"

namespace nimbor::iface {
namespace {

std::size_t default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

std::string debug_form(const std::system_error& error) {
  const auto& category = error.code().category();
  if (category == std::system_category() || category == std::generic_category()) {
    return IoError::from_errno(error.code().value()).debug();
  }
  return IoError::custom(IoErrorKind::Other, error.what()).debug();
}

}  // namespace

Runtime::Runtime() = default;

Runtime::~Runtime() {
  shutdown();
}

asio::thread_pool::executor_type Runtime::worker_executor() {
  std::call_once(workers_started_, [this] {
    try {
      workers_.emplace(default_worker_count());
    } catch (const std::system_error& e) {
      runtime_build_failed(e);
    }
  });
  return workers_->get_executor();
}

void Runtime::run_main() {
  main_.restart();
  main_.run();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  if (!workers_) return;
  workers_->stop();
  workers_->join();
}

void runtime_build_failed(const std::system_error& error) {
  const std::string line = "Failed building the Runtime: " + debug_form(error) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(101);
}

}  // namespace nimbor::iface
