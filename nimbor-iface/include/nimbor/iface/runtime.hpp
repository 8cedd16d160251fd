#pragma once
// The process's one asynchronous runtime: a single-threaded event loop that runs command bodies, link tasks and
// timers alike, so a frame goes from a link to the engine without crossing threads. Only blocking host-name
// lookups run elsewhere, on threads started the first time one is needed.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::iface {

class Runtime {
 public:
  // Builds the event loop together with its event queue and timer descriptors, so a process that cannot have
  // them fails here, before any command runs. Throws std::system_error.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::io_context::executor_type executor() { return context_.get_executor(); }

  // Where blocking lookups run; the threads start on first use. An error when they cannot be started.
  Result<asio::thread_pool::executor_type, IoError> lookup_executor();

  // Runs the loop on the calling thread until `body` has completed; an exception inside it is rethrown here.
  // Tasks that are still pending (detached link tasks) stay suspended until the loop runs again.
  template <class T>
  T block_on(asio::awaitable<T> body) {
    std::optional<T> result;
    std::exception_ptr failure;
    // The value is stored by the body itself, so T needs no default value.
    asio::co_spawn(context_, store(std::move(body), result), [&](std::exception_ptr error) {
      failure = error;
      context_.stop();
    });
    run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
  void block_on(asio::awaitable<void> body) {
    std::exception_ptr failure;
    asio::co_spawn(context_, std::move(body), [&](std::exception_ptr error) {
      failure = error;
      context_.stop();
    });
    run();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  template <class T>
  static asio::awaitable<void> store(asio::awaitable<T> body, std::optional<T>& result) {
    result.emplace(co_await std::move(body));
  }
  void run();

  asio::io_context context_;
  // Made at once: it brings the loop's event queue and timer descriptor into being.
  asio::steady_timer reactor_probe_;
  std::optional<asio::thread_pool> lookups_;
};

// The line for a runtime that cannot be built: "Failed building the Runtime: " and the error's debug form.
std::string runtime_build_failure(const std::system_error& error);

}  // namespace nimbor::iface
