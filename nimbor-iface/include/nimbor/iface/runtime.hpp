#pragma once
// The process's one asynchronous runtime: the main thread drives command bodies on its own context, link tasks
// run on a pool of worker threads.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace nimbor::iface {

class Runtime {
 public:
  // Throws std::system_error when the operating system refuses threads or an event queue.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Where the command bodies run: only ever on the thread that calls block_on.
  asio::io_context& main_context() { return main_; }
  // Where link tasks run.
  asio::thread_pool::executor_type worker_executor() { return workers_.get_executor(); }

  // Runs one body to completion on the calling thread; an exception inside it is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> body) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(main_, std::move(body), [&](std::exception_ptr error, T value) {
      failure = error;
      if (!error) result.emplace(std::move(value));
    });
    run_main();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
  void block_on(asio::awaitable<void> body) {
    std::exception_ptr failure;
    asio::co_spawn(main_, std::move(body), [&](std::exception_ptr error) { failure = error; });
    run_main();
    if (failure) std::rethrow_exception(failure);
  }

  // Stops the worker threads; pending link tasks are dropped, not resumed.
  void shutdown();

 private:
  void run_main();
  asio::io_context main_;
  asio::thread_pool workers_;
  bool stopped_ = false;
};

}  // namespace nimbor::iface
