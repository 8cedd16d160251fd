/*
 * Asks the daemon on its control socket for one topic and takes the wanted list out of the reply.
 * Both public queries go through one template, which picks the reply kind by the member pointer it
 * is given.
 */
#include "daemon_access.hpp"

#include <utility>

#include "nimbor/iface/local.hpp"

namespace nimbor::cli {
namespace {

template <class Variant, class List>
asio::awaitable<Result<List, CommandError>> fetch(std::string path, std::string topic, List Variant::*list) {
  // The path is passed without a move, since the error text below still needs it.
  auto reply = co_await iface::query_daemon(path, std::move(topic));
  if (!reply) co_return text_error("no local daemon at " + path + " (" + reply.error().display() + ")");
  auto* wanted = std::get_if<Variant>(&*reply);
  if (!wanted) co_return text_error("unexpected response from the daemon: " + iface::debug(*reply));
  co_return std::move(wanted->*list);
}

}  // namespace

std::string control_socket_path(OptText control) {
  return control ? std::move(*control) : kDefaultControlSocket;
}

asio::awaitable<Result<std::vector<iface::InterfaceStat>, CommandError>> fetch_interface_stats(std::string path) {
  return fetch(std::move(path), "interface_stats", &iface::control_response::Interfaces::stats);
}

asio::awaitable<Result<std::vector<iface::PathStat>, CommandError>> fetch_path_table(std::string path) {
  return fetch(std::move(path), "path_table", &iface::control_response::Paths::paths);
}

}  // namespace nimbor::cli
