#include "commands/link_request.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "commands/link_opener.hpp"
#include "commands/step_actions.hpp"
#include "nimbor/iface/node/driver.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;

// With a 10 s timeout and no announce, this makes about 50 path requests.
constexpr iface::Duration kLinkRequestTick = 200ms;

struct LinkRequest {
  LinkOpener opener;
  Bytes path;
  Bytes data;
  std::chrono::seconds wait;
  std::optional<Bytes> response;
};

void link_request_frame(iface::NodeStep& step, LinkRequest& request) {
  if (const auto link = request.opener.on_frame(step)) {
    step.handle(gateway::event::IdentifyOnLink{*link});
    step.handle(gateway::event::SendRequest{*link, request.path, Frame::copy_of(request.data), request.wait});
  }
  // The engine hands on only the response to this request, on its link.
  if (const auto* response = first_of<gateway::action::ResponseReceived>(step.actions())) {
    request.response = response->data;
    step.finish();
  }
}

// The request waits in the engine as long as the command does.
std::chrono::seconds request_wait(std::uint64_t timeout_seconds) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  // The count is unsigned but seconds are signed: unclamped, the largest 64-bit timeout would
  // become -1 s. Ordinary values such as 30 pass unchanged.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(timeout_seconds, most)));
}

}  // namespace

asio::awaitable<Result<Bytes, CommandError>> run_link_request(iface::Runtime& rt, gateway::DestinationHash target,
                                                              std::string peer, gateway::Identity identity,
                                                              std::string_view request_path, Bytes request_data,
                                                              std::uint64_t timeout_seconds) {
  iface::TcpLinkConfig config{std::move(peer), iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  LinkRequest request{LinkOpener(target), Bytes(request_path.begin(), request_path.end()), std::move(request_data),
                      request_wait(timeout_seconds), std::nullopt};
  iface::NodeDriver node(std::move(*link), std::move(identity), rt.executor(), kLinkRequestTick);
  // Until the link is asked for, every tick asks the mesh for a path to the target.
  node.on_tick([&](iface::NodeStep& step) { request.opener.on_tick(step); });
  node.on_frame([&](iface::NodeStep& step) { link_request_frame(step, request); });
  const iface::NodeEnd end = co_await node.run(timeout_seconds);
  node.cancel_link();

  if (end == iface::NodeEnd::InterfaceClosed) co_return unexpected(CommandError::text("interface closed"));
  if (end == iface::NodeEnd::TimedOut || !request.response) {
    co_return unexpected(
        CommandError::text("link request timed out after " + std::to_string(timeout_seconds) + "s (no response)"));
  }
  co_return std::move(*request.response);
}

}  // namespace nimbor::cli
