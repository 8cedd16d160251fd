#pragma once
// How far a link has written what its holder queued, for InterfaceHandle::flush. The stage that takes frames
// off `outbound` (the client's writer, the server's fan-out) counts each frame it is done with; a server's
// connection writers report the broadcast sequence they have written up to.
#include <cstdint>
#include <map>
#include <mutex>

#include "nimbor/iface/detail/wait_list.hpp"

namespace nimbor::iface::detail {

struct WriteProgress {
  std::mutex mutex;
  WaitList waits;
  std::uint64_t handed_on = 0;       // outbound frames done with
  std::uint64_t broadcast_head = 0;  // server: sequence of the next broadcast
  bool stage_ended = false;          // nothing more will be taken off `outbound`
  std::uint64_t next_writer = 1;
  std::map<std::uint64_t, std::uint64_t> writers;  // server: connection writer -> next sequence it writes

  void frames_done(std::uint64_t count, std::uint64_t head_after) {
    change([&] {
      handed_on += count;
      broadcast_head = head_after;
    });
  }
  void end_stage() {
    change([&] { stage_ended = true; });
  }
  std::uint64_t join_writer(std::uint64_t next) {
    std::uint64_t id = 0;
    change([&] {
      id = next_writer++;
      writers[id] = next;
    });
    return id;
  }
  void writer_at(std::uint64_t id, std::uint64_t next) {
    change([&] { writers[id] = next; });
  }
  void leave_writer(std::uint64_t id) {
    change([&] { writers.erase(id); });
  }

  bool writers_reached(std::uint64_t head) const {
    for (const auto& [id, next] : writers) {
      if (next < head) return false;
    }
    return true;
  }

 private:
  template <class Update>
  void change(Update update) {
    std::vector<std::unique_ptr<ParkedWait>> woken;
    {
      std::lock_guard lock(mutex);
      update();
      if (!waits.empty()) woken = waits.take_all();
    }
    wake_all(std::move(woken));
  }
};

}  // namespace nimbor::iface::detail
