#pragma once
// The daemon queries that several commands share: where the control socket is, and the two lists it reports.
#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "nimbor/cli/error.hpp"
#include "nimbor/cli/records.hpp"
#include "nimbor/iface/control_records.hpp"

namespace nimbor::cli {

inline constexpr const char* kDefaultControlSocket = "/tmp/dvnd.sock";

std::string control_socket_path(OptText control);

// A failed exchange is "no local daemon at {path} ({reason})"; a reply of another kind is
// "unexpected response from the daemon: {its debug form}".
asio::awaitable<Result<std::vector<iface::InterfaceStat>, CommandError>> fetch_interface_stats(std::string path);
asio::awaitable<Result<std::vector<iface::PathStat>, CommandError>> fetch_path_table(std::string path);

}  // namespace nimbor::cli
