#pragma once
// A named temporary file must not outlive an interrupted command. While a guard lives, SIGINT, SIGTERM and
// SIGHUP first remove its file and then end the process as the signal would have; a signal the process ignores
// stays ignored.
#include <signal.h>

#include <string>

namespace nimbor::cli {

class RemovalOnSignal {
 public:
  explicit RemovalOnSignal(const std::string& path);
  ~RemovalOnSignal();
  RemovalOnSignal(RemovalOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  RemovalOnSignal& operator=(RemovalOnSignal&&) = delete;
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

 private:
  int slot_;
};

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while alive, so that a file and its guard come into being
// together; a signal that arrives meanwhile is delivered afterwards.
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace nimbor::cli
