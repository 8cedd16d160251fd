/*
 * Pins the exact text of control records in two forms: indented JSON and a one-line debug string.
 * Whole outputs are compared, so field order, spacing, escaping and empty values all count.
 */
#include "nimbor/iface/control_records.hpp"

#include <gtest/gtest.h>

namespace nimbor::iface {
namespace {

TEST(ControlRecordsJson, PathStatAtTopLevel) {
  const PathStat stat{{1, 2}, {}, 3, ""};
  EXPECT_EQ(nlohmann::ordered_json(stat).dump(2), R"({
  "destination": [
    1,
    2
  ],
  "via": [],
  "hops": 3,
  "interface": ""
})");
}

TEST(ControlRecordsJson, InterfaceListEscapesTextsAndKeepsFieldOrder) {
  const std::vector<InterfaceStat> stats = {{"eth\"0\\", "tcp\x01\t", 1500, 10, 18446744073709551615u, false}};
  EXPECT_EQ(nlohmann::ordered_json(stats).dump(2), R"([
  {
    "name": "eth\"0\\",
    "kind": "tcp\u0001\t",
    "mtu": 1500,
    "rxb": 10,
    "txb": 18446744073709551615,
    "online": false
  }
])");
  EXPECT_EQ(nlohmann::ordered_json(std::vector<InterfaceStat>{}).dump(2), "[]");
}

TEST(ControlRecordsDebug, OneLineForms) {
  // The name holds a real newline, expected in the debug form as a backslash and an n.
  const InterfaceStat i{"n\n", "k", 1500, 10, 20, true};
  EXPECT_EQ(debug(i), R"(InterfaceStat { name: "n\n", kind: "k", mtu: 1500, rxb: 10, txb: 20, online: true })");
  const PathStat p{{1, 2}, {}, 3, ""};
  // The same path twice shows the separator between list elements.
  EXPECT_EQ(debug(ControlResponse(control_response::Paths{{p, p}})),
            R"(Paths([PathStat { destination: [1, 2], via: [], hops: 3, interface: "" }, )"
            R"(PathStat { destination: [1, 2], via: [], hops: 3, interface: "" }]))");
  EXPECT_EQ(debug(ControlResponse(control_response::Paths{})), "Paths([])");
  EXPECT_EQ(debug(ControlResponse(control_response::Interfaces{{i}})), "Interfaces([" + debug(i) + "])");
  EXPECT_EQ(debug(ControlResponse(control_response::Ok{1, "sent \"x\""})), R"(Ok { count: 1, detail: "sent \"x\"" })");
}

}  // namespace
}  // namespace nimbor::iface
