/*
 * Pins, line by line, what the inspect, examine, path walk and peer list views print from
 * interface statistics and a path table. The views take plain vectors, so each test builds its
 * table with small helpers that fill a hash with one repeated byte. Such a hash prints as a
 * repeated pair of digits, which keeps the expected text short. Order, spacing and singular or
 * plural wording are all part of what is compared.
 */
#include "commands/route_view_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimbor::cli {
namespace {

using iface::InterfaceStat;
using iface::PathStat;
using ::testing::ElementsAre;

Bytes bytes_of(std::uint8_t fill, std::size_t count) {
  return Bytes(count, fill);
}

// Both hashes get the regular 16 bytes; tests that need another length build a PathStat directly.
PathStat path(std::uint8_t dest, std::uint8_t via, std::uint8_t hops, std::string interface) {
  return PathStat{bytes_of(dest, 16), bytes_of(via, 16), hops, std::move(interface)};
}

const std::string kHexAA(32, 'a');
// Matches a byte whose two hex digits are alike: hex16('1') is the text of sixteen bytes of 0x11.
std::string hex16(char digit) {
  return std::string(32, digit);
}

// Interfaces keep their given order, each followed by the paths that carry its name. The remaining
// paths are grouped by interface name in byte order, so "Zed" precedes "z" because capitals sort
// first, and "zz" comes last. Within a group the table's order holds: 0x33 stays ahead of 0xab.
// These last lines name the interface where the others show the hop count.
TEST(InspectLinesTest, InterfacesWithTheirGroupsThenUnlistedGroupsInByteOrder) {
  const std::vector<InterfaceStat> interfaces{{"eth0", "TCPClient", 8192, 10, 20, true},
                                              {"idle", "UDP", 500, 0, 0, false},
                                              {"eth0", "TCPServer", 1, 2, 3, true}};
  const std::vector<PathStat> table{path(0x11, 0x22, 1, "eth0"), path(0x33, 0x44, 0, "zz"), path(0x55, 0x66, 2, "eth0"),
                                    path(0x77, 0x88, 3, "Zed"),  path(0x99, 0x00, 4, "z"),  path(0xab, 0xcd, 5, "zz")};
  EXPECT_THAT(
      inspect_lines(interfaces, table),
      ElementsAre("TCPClient [eth0] [up]  MTU 8192", "    rx 10 B   tx 20 B",
                  "    \u2192 " + hex16('1') + "  via " + hex16('2') + "  (1 hop)",
                  "    \u2192 " + hex16('5') + "  via " + hex16('6') + "  (2 hops)", "UDP [idle] [down]  MTU 500",
                  "    rx 0 B   tx 0 B", "    (no destinations reachable through this interface)",
                  // A second record of the same name lists the same group.
                  "TCPServer [eth0] [up]  MTU 1", "    rx 2 B   tx 3 B",
                  "    \u2192 " + hex16('1') + "  via " + hex16('2') + "  (1 hop)",
                  "    \u2192 " + hex16('5') + "  via " + hex16('6') + "  (2 hops)",
                  "other paths (interface not in the stat list):",
                  "    \u2192 " + hex16('7') + "  via " + hex16('8') + "  on Zed",
                  "    \u2192 " + hex16('9') + "  via " + hex16('0') + "  on z",
                  "    \u2192 " + hex16('3') + "  via " + hex16('4') + "  on zz",
                  "    \u2192 abababababababababababababababab  via cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd  on zz"));
}

// Without interfaces a single message is printed, even though the table passed in holds a path.
TEST(InspectLinesTest, NoInterfacesHidesTheTableAndAnEmptyTableShowsNoDestinations) {
  EXPECT_THAT(inspect_lines({}, {path(1, 2, 3, "x")}), ElementsAre("dvnlex: no interfaces"));
  EXPECT_THAT(inspect_lines({{"a", "K", 7, 1, 2, false}}, {}),
              ElementsAre("K [a] [down]  MTU 7", "    rx 1 B   tx 2 B",
                          "    (no destinations reachable through this interface)"));
}

// The two odd-length records begin with the target's bytes and stand first in the table, so a
// comparison of just the common prefix would report their 9 hops. Of the two exact matches, the
// earlier one is used.
TEST(PathMatchTest, OnlyExactSixteenByteDestinationsMatchAndTheFirstWins) {
  const Bytes target = bytes_of(0xaa, 16);
  PathStat long_one{bytes_of(0xaa, 20), bytes_of(1, 16), 9, "long"};
  PathStat short_one{bytes_of(0xaa, 8), bytes_of(1, 16), 9, "short"};
  const std::vector<PathStat> table{long_one, short_one, path(0xaa, 0xbb, 1, "first"), path(0xaa, 0xcc, 2, "second")};

  EXPECT_EQ(examine_reachability_line(table, target),
            "reachability: path known \u2014 1 hop via " + hex16('b') + " on first");
  EXPECT_THAT(walk_path_lines(table, target),
              ElementsAre("  path: 1 hop, next-hop " + hex16('b') + " on first",
                          "  note: intermediate-hop node IDs are not enumerable on a source-routed mesh; metrics "
                          "shown above."));

  // Records of the wrong length alone count as no path at all.
  const std::vector<PathStat> only_wrong_lengths{long_one, short_one};
  EXPECT_EQ(examine_reachability_line(only_wrong_lengths, target),
            "reachability: no path in the local table (not heard yet)");
  EXPECT_THAT(walk_path_lines({}, target), ElementsAre("  path: not in the local table"));
  EXPECT_EQ(examine_reachability_line({path(0xaa, 0xbb, 0, "x")}, target),
            "reachability: path known \u2014 0 hops via " + hex16('b') + " on x");
}

// Identical records stay separate lines. Hash columns are 32 characters wide: the 8-byte via
// prints 16 digits and is padded with 16 spaces, while the 20-byte destination prints all 40
// digits and pushes the rest of its line to the right. Hop counts are right-aligned.
TEST(PeerListLinesTest, AlignedColumnsWithNothingCutOrMerged) {
  const std::vector<PathStat> table{path(0xaa, 0xbb, 255, "eth0"), path(0xaa, 0xbb, 255, "eth0"),
                                    PathStat{bytes_of(0x01, 20), bytes_of(0x02, 8), 3, "wide"}};
  EXPECT_THAT(peer_list_lines(table),
              ElementsAre("DESTINATION                       VIA                               HOPS  INTERFACE",
                          kHexAA + "  " + hex16('b') + "   255  eth0", kHexAA + "  " + hex16('b') + "   255  eth0",
                          std::string("0101010101010101010101010101010101010101") + "  0202020202020202" +
                              std::string(16, ' ') + "     3  wide"));
  // An empty table gives this message in place of the header, not below it.
  EXPECT_THAT(peer_list_lines({}), ElementsAre("dvneer: no peers in the path table"));
}

}  // namespace
}  // namespace nimbor::cli
