#pragma once
// What the parser found for one command: a value for each argument given (or defaulted), and the chosen
// subcommand with its own matches. Values are taken out one by one as the records are filled.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nimbor::cli {

using MatchValue = std::variant<std::string, std::uint64_t, bool>;

struct Matches;

struct SubcommandMatch {
  std::string_view name;  // the command's own name, also when it was typed by its alias
  std::unique_ptr<Matches> matches;
};

struct Matches {
  std::map<std::string_view, MatchValue, std::less<>> values;
  std::optional<SubcommandMatch> subcommand;
};

}  // namespace nimbor::cli
