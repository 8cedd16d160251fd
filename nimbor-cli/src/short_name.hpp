#pragma once
// dravelin is a multi-call program: started under one of its short names it stands for a subcommand.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbor::cli {

struct ShortName {
  std::string_view name;
  std::vector<std::string_view> words;  // inserted after `dravelin`, each as one argument
};

// In the order of the list they are generated from (nimbor-cli/short_names.txt).
extern const std::span<const ShortName> short_names;

// The program's name from argument 0: its last path component, skipping empty and "." components. When no
// ordinary name remains (empty, only separators, ".", or a last component ".."), the whole text is the name.
std::string program_name_from_path(std::string_view path);

// `dravelin`, the short name's words and the rest, or nothing when `name` is not a short name.
std::optional<std::vector<std::string>> rewrite_short_name(std::string_view name, std::span<const std::string> rest);

}  // namespace nimbor::cli
