// Which connection a full server link lets go for a new peer: the one whose peer has been silent longest among
// those its holder does not need.
#include "tcp/connection_table.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

TEST(ConnectionTable, AFullLinkLetsTheIdlestConnectionThatItsHolderDoesNotNeedGo) {
  asio::io_context io;
  const auto table = std::make_shared<detail::ConnectionTable>(io.get_executor());
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  for (ConnectionId id = 1; id <= 4; ++id) {
    sockets.push_back(std::make_shared<tcp::socket>(io));
    sockets.back()->open(tcp::v4());
    ASSERT_EQ(table->add(sockets.back()), id);
  }
  // Heard from after every connection came: 1, then 3.
  std::this_thread::sleep_for(2ms);
  table->heard(1);
  table->heard(3);
  const std::set<ConnectionId> needed{2};
  table->keep([&needed](ConnectionId id) { return needed.contains(id); });

  std::set<ConnectionId> open{1, 2, 3, 4};
  for (const ConnectionId goes : {4, 1, 3}) {
    ASSERT_TRUE(table->close_idlest()) << goes;
    open.erase(goes);
    EXPECT_EQ(table->size(), open.size());
    for (ConnectionId id = 1; id <= 4; ++id) EXPECT_EQ(sockets[id - 1]->is_open(), open.contains(id)) << goes << id;
  }
  // Only a needed one is left: the newcomer is the one turned away.
  EXPECT_FALSE(table->close_idlest());
  EXPECT_TRUE(sockets[1]->is_open());
  // A holder that goes needs nothing any more.
  table->keep(nullptr);
  EXPECT_TRUE(table->close_idlest());
  EXPECT_FALSE(sockets[1]->is_open());
  EXPECT_EQ(table->size(), 0u);
}

}  // namespace
}  // namespace nimbor::iface
