// config init prints a starter dravelin.toml; config check reads one and checks its shape: the
// [[interface]] blocks a node needs and the key names of [node]. Values themselves are the daemon's business.
#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/gateway/debug.hpp"
#include "nimbor/gateway/utf8.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {
namespace {

// This text passes config check without a warning: the TCPServer block has bind, the TCPClient
// block has peer, and the three [node] keys are in known_node_keys. A change to the keys or types
// accepted below has to be carried over here.
constexpr std::string_view starter_text =
    "# dravelin.toml — a starter dvnd node configuration.\n"
    "# Run with:  dvnd --config dravelin.toml\n"
    "\n"
    "[node]\n"
    "# Act as a transport (relay) node, forwarding traffic for others.\n"
    "enable_transport = false\n"
    "# Seconds between announces of this node's destination.\n"
    "announce_interval = 30\n"
    "# Answer reachability probes (dvning) with a signed proof.\n"
    "respond_to_probes = true\n"
    "\n"
    "# One [[interface]] block per link. `type` is required and must be one of\n"
    "# TCPServer / TCPClient / Auto.\n"
    "[[interface]]\n"
    "type = \"TCPServer\"\n"
    "name = \"wan\"\n"
    "bind = \"0.0.0.0:4242\"\n"
    "\n"
    "[[interface]]\n"
    "type = \"TCPClient\"\n"
    "name = \"hub\"\n"
    "peer = \"hub.example.net:4242\"\n";

// Wording for the warning only. The types are compared one by one in check_config(), so a new type
// has to be added in both places.
constexpr std::string_view interface_types = "TCPServer / TCPClient / Auto";
// A key outside this list gives a warning and does not fail the check; the values of the listed
// keys are not looked at.
constexpr std::array<std::string_view, 5> known_node_keys = {
    "share_instance", "shared_instance_port", "enable_transport", "announce_interval", "respond_to_probes"};

// The parts of the document that are checked; they point into the parsed document.
struct CheckConfig {
  // Null when the file has no [node] table, which is allowed.
  const toml::table* node = nullptr;
  std::vector<const toml::table*> interface;
};

// The whole file as text; the operating system's description of the failure otherwise.
Result<std::string, std::string> read_text_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(iface::IoError::last_os_error().display());
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close(), which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return unexpected(iface::IoError::from_errno(err).display());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a character may be split between two reads of the buffer.
  if (!gateway::is_valid_utf8(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::string_view line_of(std::string_view text, std::size_t number) {
  for (std::size_t line = 1; line < number; ++line) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// The reader's message: where, the line itself with a caret under the fault, then why.
std::string located_message(std::string_view text, const toml::source_position& at, std::string_view reason) {
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  const std::string_view line = line_of(text, at.line);
  // The caret sits under the column-th character; tabs are kept so it lines up under them too.
  std::string indent;
  // Columns count from 1 and advance by one per character, while i advances by the character's
  // bytes. For column 3 of "abc" two spaces are added and the caret lands under c. A byte that
  // does not decode counts as one character, which keeps the loop moving.
  std::size_t columns = 1;
  for (std::size_t i = 0; i < line.size() && columns < at.column; ++columns) {
    const auto decoded = gateway::decode_utf8(line, i);
    indent += line[i] == '\t' ? '\t' : ' ';
    i += decoded ? decoded->length : 1;
  }
  // The fault may lie past the end of the line, as when something is missing there; spaces make up
  // the rest.
  for (; columns < at.column; ++columns) indent += ' ';
  std::string message = "TOML parse error at line " + number + ", column " + std::to_string(at.column) + "\n";
  message += gutter + " |\n";
  message += number + " | " + std::string(line) + "\n";
  message += gutter + " | " + indent + "^\n";
  message += reason;
  return message;
}

std::string_view kind_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::string type_error(std::string_view text, const toml::node& found, std::string_view key,
                       std::string_view expected) {
  const std::string reason = "invalid type: " + std::string(kind_name(found)) + ", expected " + std::string(expected) +
                             " for key `" + std::string(key) + "` in struct CheckConfig";
  // The caret goes to the beginning of the value that has the wrong type. For "node = 3" the
  // reason reads "invalid type: integer, expected a table for key `node` in struct CheckConfig".
  return located_message(text, found.source().begin, reason);
}

// Checks shapes only and stops at the first wrong one. An absent key is no error here: node stays
// null and interface stays empty, and check_config() decides what that means. The result points
// into document, which must outlive it.
Result<CheckConfig, std::string> decode_check_config(std::string_view text, const toml::table& document) {
  CheckConfig config;
  if (const toml::node* node = document.get("node")) {
    config.node = node->as_table();
    if (!config.node) return unexpected(type_error(text, *node, "node", "a table"));
  }
  if (const toml::node* interface = document.get("interface")) {
    const toml::array* entries = interface->as_array();
    // Also met when [interface] is written with single brackets, which makes it one table and not
    // an array.
    if (!entries) return unexpected(type_error(text, *interface, "interface", "an array of tables"));
    for (const toml::node& entry : *entries) {
      const toml::table* table = entry.as_table();
      // An array may hold other things than tables, as in "interface = [1]".
      if (!table) return unexpected(type_error(text, entry, "interface", "an array of tables"));
      config.interface.push_back(table);
    }
  }
  return config;
}

Result<toml::table, std::string> parse_toml(std::string_view text, const std::string& file) {
  try {
    // toml++ reports a syntax error by throwing; it is turned into text here, so callers see a
    // Result and no exception.
    return toml::parse(text, std::string_view{file});
  } catch (const toml::parse_error& e) {
    return unexpected(located_message(text, e.source().begin, e.description()));
  }
}

// An unreadable file, a wrong shape, or an interface without a usable type ends the check with an
// error; lesser findings are gathered as warnings. The text and the document stay alive in this
// function because config points into the document.
CommandResult check_config(const std::string& file) {
  auto text = read_text_file(file);
  if (!text) return text_error("dvnose: cannot read " + file + ": " + text.error());
  auto document = parse_toml(*text, file);
  if (!document) return text_error("not valid TOML: " + document.error());
  auto config = decode_check_config(*text, *document);
  if (!config) return text_error("not valid TOML: " + config.error());
  // Covers both a file without the key and an empty array, "interface = []".
  if (config->interface.empty()) return text_error("no [[interface]] entries — a node needs at least one");

  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < config->interface.size(); ++i) {
    // Numbered from 1, in the order of the file.
    const std::string entry = "[[interface]] #" + std::to_string(i + 1);
    const toml::node* type = config->interface[i]->get("type");
    if (!type) return text_error(entry + " is missing a `type` key");
    const auto* name = type->as_string();
    if (!name) return text_error(entry + ": `type` must be a string");
    const std::string& kind = name->get();
    // Stays empty for Auto and for an unrecognised type, which turns off the test for a missing
    // key below.
    std::string_view required;
    if (kind == "TCPServer") {
      required = "bind";
    } else if (kind == "TCPClient") {
      required = "peer";
    } else if (kind != "Auto") {
      warnings.push_back(entry + " has an unrecognised type " + gateway::quoted_escaping_controls(kind) +
                         " (expected one of " + std::string(interface_types) + ")");
    }
    // Only the key's presence counts, not its value. A TCPClient block that has bind but no peer
    // gives "[[interface]] #1 (TCPClient) is missing `peer`" when it comes first.
    if (!required.empty() && !config->interface[i]->contains(required)) {
      warnings.push_back(entry + " (" + kind + ") is missing `" + std::string(required) + "`");
    }
  }
  if (config->node) {
    std::vector<std::string> unknown;
    for (const auto& [key, value] : *config->node) {
      const std::string_view name = key.str();
      if (std::find(known_node_keys.begin(), known_node_keys.end(), name) == known_node_keys.end()) {
        unknown.emplace_back(name);
      }
    }
    // Byte order of the names, whatever order the file has them in.
    std::sort(unknown.begin(), unknown.end());
    for (const std::string& key : unknown)
      warnings.push_back("[node] has an unrecognised key: " + gateway::quoted_escaping_controls(key));
  }

  // Printed after all the checks, so a file that ends in an error shows that error without the
  // warnings found before it. Warnings do not change the result: the OK line still follows.
  for (const std::string& warning : warnings) print_error_line("dvnose: warning: " + warning);
  return print_line("dvnose: " + file + " OK — " + std::to_string(config->interface.size()) + " interface(s)" +
                    (config->node ? ", [node] present" : ""));
}

}  // namespace

CommandResult run_config(cli_command::Config args) {
  // Any other alternative than Check is taken as init and prints the starter text.
  if (const auto* check = std::get_if<config_command::Check>(&args.command)) return check_config(check->file);
  return print_raw(starter_text);
}

}  // namespace nimbor::cli
