#pragma once
// The lines of the route views, built from the daemon's records so each layout can be checked on its own.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/iface/control_records.hpp"

namespace nimbor::cli {

// Table entries by interface name, names in byte order, entries in reply order.
using PathGroups = std::map<std::string, std::vector<const iface::PathStat*>>;

PathGroups group_paths(const std::vector<iface::PathStat>& table);
// The entries of every group whose name is not listed, groups in name order.
std::vector<const iface::PathStat*> collect_unlisted_paths(const PathGroups& groups,
                                                           const std::set<std::string>& listed);

std::vector<std::string> inspect_lines(const std::vector<iface::InterfaceStat>& interfaces,
                                       const std::vector<iface::PathStat>& table);

// The first entry, in reply order, whose destination is exactly these 16 bytes.
const iface::PathStat* find_path(const std::vector<iface::PathStat>& table, ByteView destination);

std::string examine_reachability_line(const std::vector<iface::PathStat>& table, ByteView destination);
std::vector<std::string> walk_path_lines(const std::vector<iface::PathStat>& table, ByteView destination);
std::vector<std::string> peer_list_lines(const std::vector<iface::PathStat>& table);

}  // namespace nimbor::cli
