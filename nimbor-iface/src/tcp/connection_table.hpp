#pragma once
// A link's open connections by number, so that its holder can close one. Touched only on the link's loop: the
// accept (or the client's start) adds a connection, its reader removes it as it ends, and a close that the
// holder asks for from elsewhere is carried there first. The table only watches the sockets: it never keeps
// one alive.
#include <asio/any_io_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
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
    open_.emplace(id, connection);
    return id;
  }
  void remove(ConnectionId id) { open_.erase(id); }
  std::size_t size() const { return open_.size(); }

  // Closing the socket ends its pending reads and writes at once; its reader then removes it.
  void close(ConnectionId id) {
    asio::dispatch(executor_, [self = shared_from_this(), id] {
      const auto found = self->open_.find(id);
      if (found == self->open_.end()) return;
      if (const auto connection = found->second.lock()) {
        std::error_code ignored;
        connection->close(ignored);
      }
    });
  }

 private:
  asio::any_io_executor executor_;
  ConnectionId next_ = 1;
  std::unordered_map<ConnectionId, std::weak_ptr<asio::ip::tcp::socket>> open_;
};

}  // namespace nimbor::iface::detail
