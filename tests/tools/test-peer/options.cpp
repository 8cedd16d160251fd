#include "options.hpp"

#include <charconv>
#include <string_view>

namespace nimbor::test_peer {
namespace {

template <class T>
bool read_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--no-proof") {
      options.prove = false;
    } else if (arg == "--close-at-once") {
      options.close_at_once = true;
    } else if (arg == "--flood") {
      options.flood = true;
    } else if (arg == "--close-links") {
      options.close_links = true;
    } else if (arg == "--port" && has_value && read_number(argv[++i], options.port)) {
      have_port = true;
    } else if (arg == "--hops" && has_value && read_number(argv[++i], options.announce_hops)) {
    } else if (unsigned ms = 0; arg == "--proof-delay" && has_value && read_number(argv[++i], ms)) {
      options.proof_delay = std::chrono::milliseconds(ms);
    } else {
      error = "cannot read argument " + std::string(arg);
      return std::nullopt;
    }
  }
  if (!have_port) {
    error = "--port is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace nimbor::test_peer
