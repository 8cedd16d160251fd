/*
 * Finds the name the program was started under and, if the table lists it, builds the full
 * argument list that the name stands for. The table's rows are pulled in from an included list.
 */
#include "short_name.hpp"

namespace nimbor::cli {

namespace {

const ShortName rows[] = {
#include "short_names.inc"
};

}  // namespace

const std::span<const ShortName> short_names(rows);

std::string program_name_from_path(std::string_view path) {
  // Walked by hand: a library's file name of "dvnctl/" is empty, and "." components must not count.
  std::string_view last;
  // A "." in first place is kept as a candidate, so "./x" still moves on to "x".
  bool first = true;
  std::size_t start = 0;
  // The end itself is a valid start: "dvnctl/" yields "dvnctl", then an empty component at 7 that
  // is skipped, and start 8 ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && (component != "." || first)) last = component;
    first = false;
    start = end + 1;
  }
  if (last.empty() || last == "." || last == "..") return std::string(path);
  return std::string(last);
}

std::optional<std::vector<std::string>> rewrite_short_name(std::string_view name, std::span<const std::string> rest) {
  for (const ShortName& row : short_names) {
    if (row.name != name) continue;
    std::vector<std::string> args;
    args.reserve(1 + row.words.size() + rest.size());
    args.emplace_back("dravelin");
    args.insert(args.end(), row.words.begin(), row.words.end());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  return std::nullopt;
}

}  // namespace nimbor::cli
