#pragma once
// The process's one asynchronous runtime: the main thread drives command bodies on its own context, link tasks
// run on a pool of worker threads.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace nimbor::iface {

class Runtime {
 public:
  // Throws std::system_error when the operating system refuses an event queue.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Where the command bodies run: only ever on the thread that calls block_on.
  asio::io_context& main_context() { return main_; }
  // Where link tasks run. The pool of worker threads (one per core) starts on first use, so a command that starts
  // no link never pays for it; if the threads cannot be started the process ends as runtime_build_failed says.
  asio::thread_pool::executor_type worker_executor();

  // Runs one body to completion on the calling thread; an exception inside it is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> body) {
    std::optional<T> result;
    std::exception_ptr failure;
    // The value is stored by the body itself, so T needs no default value.
    asio::co_spawn(main_, store(std::move(body), result), [&](std::exception_ptr error) { failure = error; });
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
  template <class T>
  static asio::awaitable<void> store(asio::awaitable<T> body, std::optional<T>& result) {
    result.emplace(co_await std::move(body));
  }
  void run_main();
  asio::io_context main_;
  std::once_flag workers_started_;
  std::optional<asio::thread_pool> workers_;
  bool stopped_ = false;
};

// The end for a runtime that cannot be built: "Failed building the Runtime: " and the error's debug form on
// standard error, exit status 101.
[[noreturn]] void runtime_build_failed(const std::system_error& error);

}  // namespace nimbor::iface
