#pragma once
// A link's open connections by number, so that its holder can close one, and when each peer last sent
// anything, so that a full server link can let the idlest go. Touched only on the link's loop: the accept (or
// the client's start) adds a connection, its reader notes what it hears and removes it as it ends, and a close
// that the holder asks for from elsewhere is carried there first. The table only watches the sockets: it never
// keeps one alive.
#include <asio/any_io_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "nimbor/iface/tcp/link.hpp"

namespace nimbor::iface::detail {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  ConnectionId add(const std::shared_ptr<asio::ip::tcp::socket>& connection) {
    const ConnectionId id = next_++;
    open_.emplace(id, Open{connection, std::chrono::steady_clock::now()});
    return id;
  }
  void remove(ConnectionId id) { open_.erase(id); }
  std::size_t size() const { return open_.size(); }
  // The connection's peer has sent something.
  void heard(ConnectionId id) {
    const auto found = open_.find(id);
    if (found != open_.end()) found->second.last_heard = std::chrono::steady_clock::now();
  }

  // The connections that the holder needs kept (InterfaceHandle::keep_connections); none without it.
  void keep(std::function<bool(ConnectionId)> kept) { kept_ = std::move(kept); }
  // Closes the connection whose peer has been silent longest, the older on a tie, among those the holder does
  // not need, and gives up its place at once; false when the holder needs them all.
  bool close_idlest() {
    auto idlest = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (kept_ && kept_(it->first)) continue;
      if (idlest == open_.end() ||
          std::pair(it->second.last_heard, it->first) < std::pair(idlest->second.last_heard, idlest->first)) {
        idlest = it;
      }
    }
    if (idlest == open_.end()) return false;
    if (const auto connection = idlest->second.socket.lock()) {
      std::error_code ignored;
      connection->close(ignored);
    }
    open_.erase(idlest);
    return true;
  }

  // Closing the socket ends its pending reads and writes at once; its reader then removes it.
  void close(ConnectionId id) {
    asio::dispatch(executor_, [self = shared_from_this(), id] {
      const auto found = self->open_.find(id);
      if (found == self->open_.end()) return;
      if (const auto connection = found->second.socket.lock()) {
        std::error_code ignored;
        connection->close(ignored);
      }
    });
  }

 private:
  asio::any_io_executor executor_;
  ConnectionId next_ = 1;
  struct Open {
    std::weak_ptr<asio::ip::tcp::socket> socket;
    std::chrono::steady_clock::time_point last_heard;
  };
  std::unordered_map<ConnectionId, Open> open_;
  std::function<bool(ConnectionId)> kept_;
};

}  // namespace nimbor::iface::detail
