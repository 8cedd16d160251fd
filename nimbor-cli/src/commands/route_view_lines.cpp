/*
 * Turns the daemon's interface and path records into the text lines of the route views, doing no
 * I/O itself. The inspect view groups the path table by interface name, prints each interface with
 * its group, and ends with the groups no interface claimed. The examine and walk views look up one
 * destination and describe its entry, while the peer view lays the whole table out in columns.
 * Groups and lookups hand out pointers into the caller's table, so that table must stay alive and
 * unchanged while they are used.
 */
#include "commands/route_view_lines.hpp"

#include <algorithm>

#include "args.hpp"

namespace nimbor::cli {
namespace {

// Only 1 is singular, so zero reads "0 hops".
const char* hop_word(std::uint8_t hops) {
  return hops == 1 ? "hop" : "hops";
}

// Text already at or over the width comes back whole, never cut; the size test also keeps the
// unsigned subtraction from wrapping round to a huge count.
std::string pad_right(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

PathGroups group_paths(const std::vector<iface::PathStat>& table) {
  PathGroups groups;
  for (const auto& entry : table) groups[entry.interface].push_back(&entry);
  return groups;
}

std::vector<const iface::PathStat*> collect_unlisted_paths(const PathGroups& groups,
                                                           const std::set<std::string>& listed) {
  std::vector<const iface::PathStat*> unlisted;
  for (const auto& [name, entries] : groups) {
    if (listed.contains(name)) continue;
    unlisted.insert(unlisted.end(), entries.begin(), entries.end());
  }
  return unlisted;
}

std::vector<std::string> inspect_lines(const std::vector<iface::InterfaceStat>& interfaces,
                                       const std::vector<iface::PathStat>& table) {
  if (interfaces.empty()) return {"dvnlex: no interfaces"};
  const PathGroups groups = group_paths(table);
  std::vector<std::string> lines;
  std::set<std::string> listed;
  for (const auto& stat : interfaces) {
    listed.insert(stat.name);
    lines.push_back(stat.kind + " [" + stat.name + "] [" + (stat.online ? "up" : "down") + "]  MTU " +
                    std::to_string(stat.mtu));
    lines.push_back("    rx " + std::to_string(stat.rxb) + " B   tx " + std::to_string(stat.txb) + " B");
    // Matched by name, so two interfaces sharing a name would each show the same group.
    const auto group = groups.find(stat.name);
    if (group == groups.end() || group->second.empty()) {
      lines.emplace_back("    (no destinations reachable through this interface)");
      continue;
    }
    for (const iface::PathStat* entry : group->second) {
      lines.push_back("    \u2192 " + to_hex(entry->destination) + "  via " + to_hex(entry->via) + "  (" +
                      std::to_string(entry->hops) + " " + hop_word(entry->hops) + ")");
    }
  }
  // With interfaces a and b and paths on b and c, only the path on c is left for this section.
  const auto unlisted = collect_unlisted_paths(groups, listed);
  if (!unlisted.empty()) {
    lines.emplace_back("other paths (interface not in the stat list):");
    for (const iface::PathStat* entry : unlisted) {
      lines.push_back("    \u2192 " + to_hex(entry->destination) + "  via " + to_hex(entry->via) + "  on " +
                      entry->interface);
    }
  }
  return lines;
}

const iface::PathStat* find_path(const std::vector<iface::PathStat>& table, ByteView destination) {
  const auto match = std::find_if(table.begin(), table.end(), [&](const iface::PathStat& entry) {
    // Both lengths are tested first because this form of std::equal reads as many bytes from
    // destination as the entry holds. A view of any other length matches nothing, so the callers
    // report no path.
    return entry.destination.size() == 16 && destination.size() == 16 &&
           std::equal(entry.destination.begin(), entry.destination.end(), destination.begin());
  });
  return match == table.end() ? nullptr : &*match;
}

std::string examine_reachability_line(const std::vector<iface::PathStat>& table, ByteView destination) {
  const iface::PathStat* entry = find_path(table, destination);
  if (!entry) return "reachability: no path in the local table (not heard yet)";
  return "reachability: path known \u2014 " + std::to_string(entry->hops) + " " + hop_word(entry->hops) + " via " +
         to_hex(entry->via) + " on " + entry->interface;
}

std::vector<std::string> walk_path_lines(const std::vector<iface::PathStat>& table, ByteView destination) {
  const iface::PathStat* entry = find_path(table, destination);
  if (!entry) return {"  path: not in the local table"};
  return {"  path: " + std::to_string(entry->hops) + " " + hop_word(entry->hops) + ", next-hop " + to_hex(entry->via) +
              " on " + entry->interface,
          "  note: intermediate-hop node IDs are not enumerable on a source-routed mesh; metrics shown above."};
}

std::vector<std::string> peer_list_lines(const std::vector<iface::PathStat>& table) {
  if (table.empty()) return {"dvneer: no peers in the path table"};
  std::vector<std::string> lines{"DESTINATION                       VIA                               HOPS  INTERFACE"};
  for (const auto& entry : table) {
    // A 16-byte hash is 32 hex digits and fills its column exactly; a hop count of 3 becomes three
    // spaces and the digit, right-aligned under HOPS.
    lines.push_back(pad_right(to_hex(entry.destination), 32) + "  " + pad_right(to_hex(entry.via), 32) + "  " +
                    pad_left(std::to_string(entry.hops), 4) + "  " + entry.interface);
  }
  return lines;
}

}  // namespace nimbor::cli
