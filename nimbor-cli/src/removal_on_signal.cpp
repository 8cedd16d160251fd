/*
 * Keeps the paths of temporary files in a fixed static table, from which a signal handler can
 * unlink them without allocating or locking. A guard copies its path into a free slot and then
 * marks the slot used, and the handler reads just the marked slots. The first guard installs the
 * handlers and the last one to go puts the previous ones back. The guard count and the search for
 * a free slot are not synchronised, so guards must not be made or destroyed on several threads at
 * once.
 */
#include "removal_on_signal.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "nimbor/crypto/fatal.hpp"

namespace nimbor::cli {
namespace {

// A command holds at most two named files at once (a temporary and the name it is linked under for a moment).
struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
std::array<Slot, 4> slots;

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};
int guards = 0;

extern "C" void remove_and_end(int signal) {
  for (Slot& slot : slots) {
    // Pairs with the release store in the constructor: a slot seen as used has its complete path.
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  // Delivered as soon as this handler returns, now with the default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void install() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    // An ignored signal gets no handler, and the false entry makes restore() pass over it too.
    installed[i] = current.sa_handler != SIG_IGN;
    if (!installed[i]) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    ::sigemptyset(&action.sa_mask);
    // With the three signals blocked in the handler, a second one cannot cut the removal short.
    for (const int other : kSignals) ::sigaddset(&action.sa_mask, other);
    ::sigaction(kSignals[i], &action, &previous[i]);
  }
}

void restore() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
  }
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(const std::string& path) : slot_(-1) {
  // The terminator needs a byte as well, so PATH_MAX - 1 characters is the longest path that fits.
  if (path.size() >= PATH_MAX) fatal("temporary file name longer than PATH_MAX");
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].used.load(std::memory_order_relaxed)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used.store(true, std::memory_order_release);
    slot_ = static_cast<int>(i);
    break;
  }
  if (slot_ < 0) fatal("too many temporary files at once");
  if (guards++ == 0) install();
}

RemovalOnSignal::~RemovalOnSignal() {
  // A moved-from guard holds -1 and leaves both slot and count to the new owner.
  if (slot_ < 0) return;
  slots[static_cast<std::size_t>(slot_)].used.store(false, std::memory_order_release);
  if (--guards == 0) restore();
}

DeferredSignals::DeferredSignals() {
  sigset_t held;
  ::sigemptyset(&held);
  for (const int signal : kSignals) ::sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

DeferredSignals::~DeferredSignals() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace nimbor::cli
