#include "options.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "hex.hpp"

namespace nimbor::test_peer {
namespace {

template <class T>
bool read_number(std::string_view text, T& value) {
  // from_chars checks the range of T, and the end test rejects leftovers: for a 16-bit port "4242"
  // is read, while "70000", "42x" and the empty text fail.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Lower-case hexadecimal of any length, the empty text included.
bool read_hex(std::string_view text, Bytes& value) {
  try {
    value = test::from_hex(text);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

bool read_reply(std::string_view text, std::map<std::string, Bytes>& replies) {
  // Splits at the first '=': "/status=91" stores the single byte 0x91 under "/status". On failure
  // the map is left untouched.
  const auto equals = text.find('=');
  Bytes data;
  if (equals == std::string_view::npos || !read_hex(text.substr(equals + 1), data)) return false;
  replies[std::string(text.substr(0, equals))] = std::move(data);
  return true;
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
    } else if (arg == "--record") {
      options.record = true;
    } else if (arg == "--no-reply") {
      options.reply = false;
    } else if (arg == "--reply" && has_value && read_reply(argv[++i], options.replies)) {
    } else if (Bytes hash; arg == "--allow" && has_value && read_hex(argv[++i], hash) && hash.size() == 16) {
      options.allowed.push_back(std::move(hash));
    } else if (unsigned delay = 0; arg == "--reply-delay" && has_value && read_number(argv[++i], delay)) {
      options.reply_delay = std::chrono::milliseconds(delay);
    } else if (arg == "--withhold-resource-proof") {
      options.withhold_resource_proof = true;
    } else if (arg == "--fetch-root" && has_value) {
      options.fetch_root = argv[++i];
    } else if (arg == "--fetch-allow" && has_value) {
      options.fetch_allow.insert(argv[++i]);
    } else if (arg == "--fetch-metadata" && has_value) {
      options.fetch_metadata = test::from_hex(argv[++i]);
    } else if (arg == "--flood-streams" && i + 2 < argc && read_hex(argv[i + 2], options.flood_target) &&
               options.flood_target.size() == 16) {
      options.flood_streams_to = argv[i + 1];
      i += 2;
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
