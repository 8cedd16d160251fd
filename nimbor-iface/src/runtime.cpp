#include "nimbor/iface/runtime.hpp"

namespace nimbor::iface {

// One thread runs the loop, so the scheduler may skip its own locking.
Runtime::Runtime() : context_(1), reactor_probe_(context_) {}

Runtime::~Runtime() {
  if (!lookups_) return;
  lookups_->stop();
  lookups_->join();
}

Result<asio::thread_pool::executor_type, IoError> Runtime::lookup_executor() {
  if (!lookups_) {
    try {
      lookups_.emplace(1);
    } catch (const std::system_error& e) {
      return unexpected(io_error_from(e.code()));
    }
  }
  return lookups_->get_executor();
}

void Runtime::run() {
  context_.restart();
  context_.run();
}

std::string runtime_build_failure(const std::system_error& error) {
  return "Failed building the Runtime: " + io_error_from(error.code()).debug();
}

}  // namespace nimbor::iface
