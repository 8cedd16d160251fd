/*
 * Performs one request over a fresh link and returns the response bytes. After connecting to the
 * peer over TCP, a node driver calls two handlers that share one LinkRequest: ticks ask for a path
 * until the target's announce arrives, then frames open the link, identify, send the request and
 * store the answer. The run ends with that answer, a closed interface or the timeout.
 */
#include "commands/link_request.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "commands/step_actions.hpp"
#include "nimbor/iface/node/driver.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;

// With a 10 s timeout and no announce, this makes about 50 path requests.
constexpr iface::Duration kLinkRequestTick = 200ms;

// The flags only go from false to true, so each stage happens once however many frames arrive.
// `response` stays empty until an answer comes.
struct LinkRequest {
  gateway::DestinationHash target;
  Bytes path;
  Bytes data;
  std::chrono::seconds wait;
  bool open_sent = false;
  bool request_sent = false;
  std::optional<Bytes> response;
};

// Until the link is asked for, every tick asks the mesh for a path to the target.
void link_request_tick(iface::NodeStep& step, const LinkRequest& request) {
  if (!request.open_sent) step.handle(gateway::event::RequestPath{request.target});
}

void link_request_frame(iface::NodeStep& step, LinkRequest& request) {
  if (!request.open_sent && announce_of(step.actions(), request.target)) {
    request.open_sent = true;
    step.handle(gateway::event::OpenLink{request.target});
  }
  // Only one link is ever opened, so the first that comes up is it.
  if (const auto* established = first_established(step.actions()); established && !request.request_sent) {
    request.request_sent = true;
    // Copied out so that the handle() calls below do not rely on `established`, a pointer obtained
    // from the step's actions, staying valid.
    const gateway::LinkId link = established->link;
    step.handle(gateway::event::IdentifyOnLink{link});
    step.handle(gateway::event::SendRequest{link, request.path, Frame::copy_of(request.data), request.wait});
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

// `request_path` is a view that is copied only after the connection is awaited, so its characters
// must outlive that wait.
asio::awaitable<Result<Bytes, CommandError>> run_link_request(iface::Runtime& rt, gateway::DestinationHash target,
                                                              std::string peer, gateway::Identity identity,
                                                              std::string_view request_path, Bytes request_data,
                                                              std::uint64_t timeout_seconds) {
  iface::TcpLinkConfig config{std::move(peer), iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  LinkRequest request{target,
                      Bytes(request_path.begin(), request_path.end()),
                      std::move(request_data),
                      request_wait(timeout_seconds),
                      false,
                      false,
                      std::nullopt};
  iface::NodeDriver node(std::move(*link), std::move(identity), rt.executor(), kLinkRequestTick);
  // Both handlers hold `request` by reference; it lives in this coroutine's frame, which outlasts
  // the run.
  node.on_tick([&](iface::NodeStep& step) { link_request_tick(step, request); });
  node.on_frame([&](iface::NodeStep& step) { link_request_frame(step, request); });
  const iface::NodeEnd end = co_await node.run(timeout_seconds);
  node.cancel_link();

  if (end == iface::NodeEnd::InterfaceClosed) co_return unexpected(CommandError::text("interface closed"));
  // Any other end without a response is also reported as a timeout, so the dereference below
  // always has a value.
  if (end == iface::NodeEnd::TimedOut || !request.response) {
    co_return unexpected(
        CommandError::text("link request timed out after " + std::to_string(timeout_seconds) + "s (no response)"));
  }
  co_return std::move(*request.response);
}

}  // namespace nimbor::cli
