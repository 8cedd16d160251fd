// status and path without --remote, ctl and publish: one exchange with the local daemon, printed for people
// (status, path, publish) or for programs (ctl: tab-separated lines or JSON). Daemon texts are printed as they
// arrive; only the JSON form escapes them.
#include <string>
#include <utility>
#include <variant>

#include "args.hpp"
#include "commands/commands.hpp"
#include "daemon_access.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/iface/local.hpp"

namespace nimbor::cli {
namespace {

using iface::ControlResponse;
namespace reply = iface::control_response;

// One exchange whose failure is the command's "{prefix}no local daemon at ..." message.
Result<ControlResponse, CommandError> ask(Runtime& rt, std::string_view prefix, const std::string& path,
                                          std::string topic) {
  auto response = rt.block_on(iface::query_daemon(path, std::move(topic)));
  if (!response) {
    return text_error(std::string(prefix) + "no local daemon at " + path + " (" + response.error().display() + ")");
  }
  return std::move(*response);
}

CommandResult print_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (auto printed = print_line(line); !printed) return printed;
  }
  return {};
}

std::string interface_lines(const iface::InterfaceStat& s) {
  return "  " + s.kind + "[" + s.name + "] [" + (s.online ? "up" : "down") + "]\n    MTU " + std::to_string(s.mtu) +
         "   rx " + std::to_string(s.rxb) + " B   tx " + std::to_string(s.txb) + " B";
}

std::string path_line(const iface::PathStat& p) {
  return "  " + to_hex(p.destination) + "  via " + to_hex(p.via) + "  " + std::to_string(p.hops) +
         (p.hops == 1 ? " hop" : " hops") + "  on " + p.interface;
}

// The list as one pretty-printed document, written as it is produced: only one record's tree exists at a time,
// and the text goes out whenever a buffer's worth has gathered.
template <class T>
CommandResult print_json(const std::vector<T>& list) {
  constexpr std::size_t kFlushAt = std::size_t{64} << 10;
  if (list.empty()) return print_line("[]");
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A record printed alone, one level deeper: each of its lines indented by two more blanks.
    out += "  ";
    for (const char c : nlohmann::ordered_json(list[i]).dump(2)) {
      out += c;
      if (c == '\n') out += "  ";
    }
    out += i + 1 < list.size() ? ",\n" : "\n";
    if (out.size() >= kFlushAt) {
      if (auto printed = print_raw(out); !printed) return printed;
      out.clear();
    }
  }
  out += "]\n";
  return print_raw(out);
}

}  // namespace

CommandResult run_status_local(Runtime& rt, cli_command::Status args) {
  const std::string path = control_socket_path(std::move(args.control));
  auto response = ask(rt, "status: ", path, "interface_stats");
  if (!response) return unexpected(response.error());
  const auto* interfaces = std::get_if<reply::Interfaces>(&*response);
  if (!interfaces) return text_error("status: unexpected response from the daemon");
  if (interfaces->stats.empty()) return print_line("status: no interfaces");
  std::vector<std::string> lines;
  for (const auto& stat : interfaces->stats) lines.push_back(interface_lines(stat));
  return print_lines(lines);
}

CommandResult run_path_local(Runtime& rt, cli_command::Path args) {
  const std::string path = control_socket_path(std::move(args.control));
  auto response = ask(rt, "path: ", path, "path_table");
  if (!response) return unexpected(response.error());
  const auto* paths = std::get_if<reply::Paths>(&*response);
  if (!paths) return text_error("path: unexpected response from the daemon");
  if (paths->paths.empty()) return print_line("path: no paths in the table");
  std::vector<std::string> lines;
  for (const auto& stat : paths->paths) lines.push_back(path_line(stat));
  return print_lines(lines);
}

CommandResult run_publish(Runtime& rt, cli_command::Publish args) {
  const std::string path = control_socket_path(std::move(args.control));
  auto response = ask(rt, "", path, "announce");
  if (!response) return unexpected(response.error());
  const auto* ok = std::get_if<reply::Ok>(&*response);
  if (!ok) return text_error("unexpected response from the daemon: " + iface::debug(*response));
  return print_line("dvnub: " + ok->detail + " (" + std::to_string(ok->count) + " destination(s))");
}

CommandResult run_ctl(Runtime& rt, cli_command::Ctl args) {
  const std::string path = control_socket_path(std::move(args.control));
  std::vector<std::string> lines;
  if (args.command == CtlCommand::Interfaces) {
    auto stats = rt.block_on(fetch_interface_stats(path));
    if (!stats) return unexpected(stats.error());
    if (args.json) return print_json(*stats);
    for (const auto& s : *stats) {
      lines.push_back(s.name + "\t" + s.kind + "\t" + std::to_string(s.mtu) + "\t" + (s.online ? "true" : "false") +
                      "\t" + std::to_string(s.rxb) + "\t" + std::to_string(s.txb));
    }
  } else {
    auto paths = rt.block_on(fetch_path_table(path));
    if (!paths) return unexpected(paths.error());
    if (args.json) return print_json(*paths);
    for (const auto& p : *paths) {
      lines.push_back(to_hex(p.destination) + "\t" + to_hex(p.via) + "\t" + std::to_string(p.hops) + "\t" +
                      p.interface);
    }
  }
  return print_lines(lines);
}

}  // namespace nimbor::cli
