#pragma once
// The node daemon's replies on its control socket, with their JSON and debug forms.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/msgpack/reader.hpp"

namespace nimbor::iface {

struct InterfaceStat {
  std::string name;
  std::string kind;
  std::uint32_t mtu = 0;
  std::uint64_t rxb = 0;
  std::uint64_t txb = 0;
  bool online = false;
};

struct PathStat {
  Bytes destination;
  Bytes via;
  std::uint8_t hops = 0;
  std::string interface;
};

namespace control_response {
struct Interfaces {
  std::vector<InterfaceStat> stats;
};
struct Paths {
  std::vector<PathStat> paths;
};
struct Ok {
  std::uint32_t count = 0;
  std::string detail;
};
}  // namespace control_response

using ControlResponse = std::variant<control_response::Interfaces, control_response::Paths, control_response::Ok>;

// A whole reply body; bytes after the first value are ignored.
gateway::msgpack::Decoded<ControlResponse> decode_control_response(ByteView body);

// Members in field order; byte strings as arrays of numbers.
void to_json(nlohmann::ordered_json& json, const InterfaceStat& stat);
void to_json(nlohmann::ordered_json& json, const PathStat& stat);

// One-line forms for diagnostics: PathStat { destination: [1, 2], via: [], hops: 3, interface: "" }
std::string debug(const InterfaceStat& stat);
std::string debug(const PathStat& stat);
std::string debug(const ControlResponse& response);

}  // namespace nimbor::iface
