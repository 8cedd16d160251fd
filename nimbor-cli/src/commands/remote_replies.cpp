#include "commands/remote_replies.hpp"

#include "nimbor/cli/remote_records.hpp"
#include "nimbor/gateway/debug.hpp"

namespace nimbor::cli {

gateway::DestinationHash remote_management_destination(const HashBytes& node) {
  const gateway::DestinationName name("dvntransport", {"remote", "management"});
  return gateway::destination_hash(gateway::name_hash(name), gateway::IdentityHash(node));
}

// The texts of a reply are the remote node's choice: they are printed with their control characters escaped (a
// decoder's error already quotes any text it shows in the debug form).
ReplyText remote_status_text(ByteView response) {
  auto bodies = decode_status_bodies(response);
  if (!bodies) return {{}, "status: could not parse status response: " + bodies.error().display()};
  if (bodies->empty() || bodies->front().interfaces.empty()) return {"status: no interfaces reported\n", {}};
  std::string out;
  for (const IfStat& stat : bodies->front().interfaces) {
    out += "  " + gateway::escape_controls(stat.name) + " [" + (stat.status ? "up" : "down") + "]";
    if (stat.bitrate) out += "  " + std::to_string(*stat.bitrate) + " bps";
    out += "\n    rx " + std::to_string(stat.rxb) + " B   tx " + std::to_string(stat.txb) + " B\n";
  }
  return {std::move(out), {}};
}

ReplyText remote_paths_text(ByteView response) {
  auto entries = decode_path_entries(response);
  if (!entries) return {{}, "path: could not parse path response: " + entries.error().display()};
  if (entries->empty()) return {"path: no paths in the remote table\n", {}};
  std::string out;
  for (const PathEntry& entry : *entries) {
    out += "  " + to_hex(entry.hash) + "  via " + to_hex(entry.via) + "  " + std::to_string(entry.hops) +
           (entry.hops == 1 ? " hop" : " hops") + "  on " + gateway::escape_controls(entry.interface) + "\n";
  }
  return {std::move(out), {}};
}

Bytes encode_exec_request(std::string_view command) {
  Bytes out;
  out.reserve(command.size() + 8);
  out.push_back(0x95);
  // The length takes one byte below 256, else two, high byte first: 300 gives 0xC5 0x01 0x2C. Two
  // bytes reach 65,535, so a longer command must not be passed.
  if (command.size() < 256) {
    out.push_back(0xC4);
  } else {
    out.push_back(0xC5);
    out.push_back(static_cast<std::uint8_t>(command.size() >> 8));
  }
  out.push_back(static_cast<std::uint8_t>(command.size()));
  out.insert(out.end(), command.begin(), command.end());
  out.insert(out.end(), 4, 0xC0);
  return out;
}

// A result that decodes but was not executed is an error too, so output is returned only for a
// command reported as executed.
Result<ExecOutput, std::string> read_exec_result(ByteView response) {
  auto result = decode_exec_result(response);
  if (!result) return unexpected("exec: could not parse result: " + result.error().display());
  if (!result->executed) return unexpected(std::string("exec: the remote node could not execute the command"));
  return ExecOutput{std::move(result->stdout_bytes), std::move(result->stderr_bytes)};
}

}  // namespace nimbor::cli
