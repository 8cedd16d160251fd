/*
 * Asks a remote node for its status or its path table and prints the answer as text. Each command
 * checks that a peer and an identity file were given, then blocks on one coroutine, which prints
 * an opening line, makes a single link request and hands the response bytes to a formatter.
 * Request path, request data and formatter are passed in together, so they must belong to the same
 * query.
 */
#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/link_request.hpp"
#include "commands/remote_replies.hpp"
#include "nimbor/cli/output.hpp"

namespace nimbor::cli {
namespace {

struct RemoteQuery {
  std::string node;
  std::string peer;
  std::string identity;
  std::uint64_t timeout;
};

// Both the hash and the identity file are read before the link is tried, so a bad one ends the
// query without any traffic. `query` may be a reference because it lives in the frame of the
// awaiting coroutine.
asio::awaitable<Result<Bytes, CommandError>> send_remote_request(iface::Runtime& rt, Bytes data,
                                                                 const RemoteQuery& query,
                                                                 std::string_view request_path) {
  auto node = parse_destination_hash(query.node);
  if (!node) co_return unexpected(CommandError::text(node.error()));
  auto identity = load_identity_file(query.identity);
  if (!identity) co_return unexpected(identity.error());
  co_return co_await run_link_request(rt, remote_management_destination(*node), query.peer, std::move(*identity),
                                      request_path, std::move(data), query.timeout);
}

// The opening line comes before the node text is read: a bad hash is reported after it.
asio::awaitable<CommandResult> query_remote(iface::Runtime& rt, RemoteQuery query, std::string_view name,
                                            std::string_view request_path, ByteView request_data,
                                            ReplyText (*reply_text)(ByteView)) {
  if (auto printed = print_line(std::string(name) + ": querying " + query.node + " via " + query.peer + "\u2026");
      !printed) {
    co_return printed;
  }
  auto response =
      co_await send_remote_request(rt, Bytes(request_data.begin(), request_data.end()), query, request_path);
  if (!response) co_return unexpected(response.error());
  const ReplyText text = reply_text(*response);
  // A response that does not decode goes to standard error but still counts as success, unlike a
  // failed request above.
  if (!text.err.empty()) {
    print_error_line(text.err);
    co_return CommandResult{};
  }
  co_return print_raw(text.out);
}

CommandResult query_remote_status(Runtime& rt, RemoteQuery query) {
  return rt.block_on(
      query_remote(rt, std::move(query), "status", kStatusRequestPath, kStatusRequestData, remote_status_text));
}

}  // namespace

// Call only with `args.remote` set: it is dereferenced unchecked, while a missing peer or identity
// gets a message.
CommandResult run_status_remote(Runtime& rt, cli_command::Status args) {
  if (!args.peer) return text_error("--peer <host:port> is required with --remote");
  if (!args.identity) return text_error("--identity <file> is required with --remote");
  return query_remote_status(rt,
                             {std::move(*args.remote), std::move(*args.peer), std::move(*args.identity), args.timeout});
}

// The whole remote table is printed, whatever DESTINATION says.
CommandResult run_path_remote(Runtime& rt, cli_command::Path args) {
  if (!args.peer) return text_error("--peer <host:port> is required with --remote");
  if (!args.identity) return text_error("--identity <file> is required with --remote");
  RemoteQuery query{std::move(*args.remote), std::move(*args.peer), std::move(*args.identity), args.timeout};
  return rt.block_on(query_remote(rt, std::move(query), "path", kPathRequestPath, kPathRequestData, remote_paths_text));
}

// The same query as the remote status, so its lines open with "status" here too.
CommandResult run_poll(Runtime& rt, cli_command::Poll args) {
  if (!args.peer) return text_error("--peer <host:port> is required to poll");
  if (!args.identity) return text_error("--identity <file> is required to poll");
  return query_remote_status(rt,
                             {std::move(args.node), std::move(*args.peer), std::move(*args.identity), args.timeout});
}

}  // namespace nimbor::cli
