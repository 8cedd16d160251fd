/*
 * Builds the whole command tree as plain values: small factories make arguments and commands, and
 * the functions that add subcommands take a command by value, append to it and hand it back. The
 * tree holds string views, so each text must outlive it, which literals and the static note do.
 * Ids and command names are the link to the decoding step, which looks them up by the same
 * spelling. The order of arguments and subcommands here is also their order in usage and help.
 */
#include "cli/definition.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "short_name.hpp"

namespace nimbor::cli {
namespace {

// The type stays Text from the member default. `required` picks the brackets in usage, `<FILE>` or
// `[FILE]`, and must agree with the decoder: required ones are read with `text`, the others with
// `optional_text`.
ArgDef positional(std::string_view id, bool required, std::string_view help) {
  ArgDef arg;
  arg.id = id;
  arg.form = ArgForm::Positional;
  arg.required = required;
  arg.help = help;
  return arg;
}
// Form and type keep their member defaults, Option and Text. With neither `required` nor a default
// set, omitting the option is allowed, and the decoder has to read it as optional.
ArgDef text_option(std::string_view id, std::string_view help, char short_name = 0) {
  ArgDef arg;
  arg.id = id;
  arg.short_name = short_name;
  arg.help = help;
  return arg;
}
// The default is kept as text, in the form a user would type it, and help prints it unchanged, as
// in "[default: 12]". Each number here needs one, because the decoder treats a missing number as
// an error.
ArgDef number_option(std::string_view id, ValueType type, std::string_view default_value, std::string_view help) {
  ArgDef arg = text_option(id, help);
  arg.type = type;
  arg.default_value = default_value;
  return arg;
}
ArgDef seconds_option(std::string_view id, std::string_view default_value, std::string_view help) {
  return number_option(id, ValueType::Seconds, default_value, help);
}
// Form and type have to change together: the form decides that help shows no value name, the type
// how the value is read.
ArgDef flag(std::string_view id, std::string_view help, char short_name = 0) {
  ArgDef arg = text_option(id, help, short_name);
  arg.form = ArgForm::Flag;
  arg.type = ValueType::Flag;
  return arg;
}
// Wraps a finished argument, so a text option can get a default without another parameter on its
// factory. The decoder may then read it as a required text.
ArgDef with_default(ArgDef arg, std::string_view default_value) {
  arg.default_value = default_value;
  return arg;
}
// Marks an option of a group as valid after its nested subcommands too, and so it appears in their
// help as well.
ArgDef global(ArgDef arg) {
  arg.global = true;
  return arg;
}

// Help texts used by more than one argument. As constants with static storage they can be viewed
// by any number of definitions without a lifetime concern.
constexpr std::string_view peer_help = "Peer to reach over TCP as a client, `host:port`";
constexpr std::string_view management_identity_help =
    "64-byte identity file to authenticate with — must be in the remote node's `remote_management_allowed` list";
// For commands that can also ask a remote node, status and path; the shorter text below serves
// those without such a mode.
constexpr std::string_view local_control_help = "Local mode: control socket of a running `dvnd`";
constexpr std::string_view control_help = "Control socket of a running `dvnd`";
constexpr std::string_view private_identity_help = "Identity file (must hold the private key)";
constexpr std::string_view overwrite_output_help = "Overwrite an existing output file";

CommandDef leaf(std::string_view name, std::string_view about, std::vector<ArgDef> args = {}) {
  CommandDef command;
  command.name = name;
  command.about = about;
  command.args = std::move(args);
  return command;
}
// A command that is incomplete without a subcommand. Arguments are left empty, so a group with
// options of its own, such as `ctl`, sets them afterwards.
CommandDef group(std::string_view name, std::string_view about) {
  CommandDef command = leaf(name, about);
  command.subcommand_required = true;
  command.help_when_empty = true;
  return command;
}

}  // namespace

namespace {

// Four names to a line, each cell starting at its column with the "=" at its own place.
std::string short_name_grid() {
  // Offsets from the start of a line. The differences give the room for a name before its "=": 9,
  // 8, 8 and 7 characters. The distances between the starts give the cell widths 22, 21 and 21;
  // the fourth cell has no fixed width.
  constexpr std::size_t cells[] = {0, 22, 43, 64};
  constexpr std::size_t equals[] = {9, 30, 51, 71};
  std::string grid;
  for (std::size_t i = 0; i < short_names.size(); ++i) {
    const std::size_t col = i % 4;
    // The break goes before a new line rather than after a full one, so the grid ends without a
    // newline; the help text adds its own.
    if (col == 0 && i > 0) grid += '\n';
    std::string cell(short_names[i].name);
    // `resize` pads but also cuts, so a name must fit its column's room. In the first column a
    // name of 7 characters gets 2 spaces, which puts the "=" at offset 9.
    cell.resize(equals[col] - cells[col], ' ');
    cell += '=';
    for (const auto word : short_names[i].words) {
      cell += ' ';
      cell += word;
    }
    // The last cell of a line is left unpadded, which avoids trailing spaces and also keeps
    // `cells[col + 1]` from being read past the end when `col` is 3.
    const bool last_in_line = col == 3 || i + 1 == short_names.size();
    // A cell longer than its column is kept whole and followed by one space. In the first column a
    // cell of 25 characters grows to 26 instead of being cut to 22, and the rest of that line
    // moves right by 4.
    if (!last_in_line) cell.resize(std::max(cell.size() + 1, cells[col + 1] - cells[col]), ' ');
    grid += cell;
  }
  return grid;
}

}  // namespace

const std::string& multi_call_note() {
  // Built on the first call and kept for the life of the program. The root stores a view of this
  // string, so returning a temporary instead would leave that view dangling.
  static const std::string note =
      "Multi-call: `dravelin` also answers to short `dvn*` command names when installed\n"
      "as symlinks to this binary. Each name maps\n"
      "to a subcommand, so e.g. `dvnwalk <dest>` == `dravelin walk <dest>`:\n"
      "\n" +
      short_name_grid();
  return note;
}

// Searches one level, not the tree below it, and returns null when nothing matches. The first
// match wins, so names and aliases must be distinct among siblings. The pointer leads into this
// command's own vector and is invalid once that vector changes or the command is destroyed.
const CommandDef* CommandDef::find_subcommand(std::string_view word) const {
  for (const CommandDef& sub : subcommands) {
    // An empty alias compares unequal to any word. For "cp" the result is the command named
    // "copy", so a caller can go on with the main name.
    if (sub.name == word || sub.alias == word) return &sub;
  }
  return nullptr;
}

CommandDef build_cli_command() {
  CommandDef root = group("dravelin", "Nimbor / Dravelin command-line utilities");
  root = add_subcommands(std::move(root));
  // Version and after-help are set on the root alone, so the "-V, --version" row and the note
  // about short names appear in no subcommand's help.
  root.version = "0.1.0";
  root.after_help = multi_call_note();
  return root;
}

CommandDef add_subcommands(CommandDef root) {
  // Refers into the local `root`, which is returned at the end, so the additions are part of the
  // result.
  auto& subs = root.subcommands;
  subs.push_back(leaf("status", "Show interface and path status",
                      {
                          text_option("remote", "Query a remote node by its identity hash (32 hex) over the mesh", 'R'),
                          text_option("peer", peer_help),
                          text_option("identity", management_identity_help),
                          text_option("control", local_control_help),
                          seconds_option("timeout", "12", "Seconds to wait for the status before giving up"),
                      }));
  // The destination may be omitted here, unlike in `probe` and `walk`, because without it the
  // command lists the whole table.
  subs.push_back(
      leaf("path", "Show or request a path to a destination",
           {
               positional("destination", false, "Destination hash; omit to list all known paths (local mode)"),
               text_option("remote", "Query a remote node's path table by its identity hash (32 hex)", 'R'),
               text_option("peer", peer_help),
               text_option("identity", management_identity_help),
               text_option("control", local_control_help),
               seconds_option("timeout", "12", "Seconds to wait for the path table before giving up"),
           }));
  subs.push_back(leaf("probe", "Probe a destination for reachability and RTT",
                      {
                          positional("destination", true, "Destination hash to probe (32 hex characters)"),
                          text_option("peer", peer_help),
                          number_option("size", ValueType::Size, "16", "Probe payload size in bytes"),
                          seconds_option("timeout", "12", "Seconds to wait for a reply before giving up"),
                      }));
  // A named local, because `leaf` has no parameter for an alias; it is set before the command is
  // moved into the list. Both positionals are optional since listening needs neither. An ArgDef
  // cannot tie one argument to another, so the rule that `--fetch` requires `--identity` is stated
  // here only as help text.
  CommandDef copy = leaf(
      "copy", "Send or receive a file over the mesh",
      {
          positional("file", false, "Send mode: path to the file to send"),
          positional("destination", false, "Send mode: receiver's `copy` destination hash (32 hex characters)"),
          text_option("peer", "Send mode: peer to reach over TCP as a client, `host:port`"),
          flag("listen", "Listen for and save incoming files instead of sending", 'l'),
          flag("fetch",
               "Fetch `file` (a remote path) from the listener at `destination` instead of sending. Requires "
               "`--identity`",
               'f'),
          text_option("bind", "Listen mode: address to bind a TCP server on, `host:port`"),
          with_default(text_option("save", "Directory to save received/fetched files in"), "."),
          text_option("identity",
                      "Fetch mode: 64-byte identity file to authenticate with (must be in the listener's allow-list)"),
          seconds_option("timeout", "60", "Send mode: seconds to wait for the transfer before giving up"),
      });
  copy.alias = "cp";
  subs.push_back(std::move(copy));
  subs.push_back(add_id_subcommands(group("id", "Manage identities")));
  CommandDef exec =
      leaf("exec", "Execute a command on a remote node",
           {
               positional("destination", true, "Listener destination hash (32 hex characters)"),
               positional("command", true, "Command to execute on the remote node"),
               text_option("peer", peer_help),
               text_option("identity",
                           "64-byte identity file to authenticate with (must be in the listener's allow-list, "
                           "unless it accepts anyone)"),
               seconds_option("timeout", "30", "Seconds to wait for the result before giving up"),
           });
  // Both spellings find this command, but the decoder expects "exec", so the alias must not be
  // passed on as the command's name.
  exec.alias = "x";
  subs.push_back(std::move(exec));
  CommandDef ctl = group("ctl", "Automation-facing control client for a local `dvnd` (the `dvnctl` command)");
  // Global, so that `dravelin ctl paths --json` is accepted as well as `dravelin ctl --json
  // paths`. They are declared once on the group, and the decoder reads them at the group's level.
  ctl.args = {global(text_option("control", control_help)),
              global(flag("json", "Emit JSON instead of the default TSV"))};
  subs.push_back(add_ctl_subcommands(std::move(ctl)));
  subs.push_back(
      add_config_subcommands(group("config", "Config helper: starter file + validation (the `dvnose` command)")));
  subs.push_back(leaf("inspect",
                      "Introspect the routing graph — interfaces × reachable destinations (the `dvnlex` command). "
                      "Richer than `path`",
                      {text_option("control", control_help)}));
  subs.push_back(leaf(
      "examine",
      "Dry-run examine a destination without sending (the `dvnend` command): resolve its address and report known "
      "reachability",
      {
          positional("spec", true,
                     "A 32-hex identity hash, a full 32-hex destination hash, or an `app.aspect…` name to derive a "
                     "destination from `--identity`"),
          text_option("identity", "Identity (file or 32-hex hash) to derive a named destination under"),
          text_option("control", "Control socket of a running `dvnd` (to consult its path table)"),
      }));
  CommandDef walk =
      leaf("walk", "Walk the known path to a destination (the `dvnwalk` command)",
           {
               positional("destination", true, "Destination hash to walk to (32 hex characters)"),
               text_option("control", control_help),
               text_option("peer", "Also probe RTT by reaching the destination via this TCP peer, `host:port`"),
               text_option("identity", "Identity file (reserved for authenticated probing; optional)"),
               seconds_option("timeout", "12", "Seconds to wait for the probe before giving up"),
           });
  // Long help prints this text in place of `about`, not after it, which is why the first line
  // repeats the short description.
  walk.long_about =
      "Walk the known path to a destination (the `dvnwalk` command).\n"
      "\n"
      "Shows the local path table's hops / next-hop / interface for the destination and, with `--peer`, probes "
      "round-trip time. NOTE: a source-routed mesh does not expose intermediate-hop node identities, so this reports "
      "the known path metrics and reachability, not per-hop IDs.";
  subs.push_back(std::move(walk));
  CommandDef peer = group("peer", "Peer operations (the `dvneer` command)");
  // As with `ctl`, the option belongs to the group but may follow `list`.
  peer.args = {global(text_option("control", control_help))};
  subs.push_back(add_peer_subcommands(std::move(peer)));
  // Needs the node as a positional, where `status` takes it through the optional `--remote`; the
  // identity text is shared because both authenticate in the same way.
  subs.push_back(leaf("poll",
                      "Poll a remote node's status over the mesh (the `dvnoll` command) — the same flow as `status "
                      "--remote`",
                      {
                          positional("node", true, "The node's identity hash (32 hex characters)"),
                          text_option("peer", peer_help),
                          text_option("identity", management_identity_help),
                          seconds_option("timeout", "12", "Seconds to wait for the status before giving up"),
                      }));
  subs.push_back(leaf("publish", "Tell the local `dvnd` to emit an announce now (the `dvnub` command)",
                      {text_option("control", control_help)}));
  // The destination is optional because the responder has none to name. The timeout counts idle
  // time, as its help says, whereas the one of `copy` covers the transfer.
  CommandDef pipe =
      leaf("pipe", "Stream a pipe over a link to/from a node (the `dvnipe` command)",
           {
               positional("destination", false, "Initiator: the responder's `pipe` destination hash (32 hex)"),
               text_option("peer", peer_help),
               text_option("identity", "64-byte identity file (initiator authenticates; responder announces)"),
               flag("listen", "Responder mode: accept a link and write received data to stdout", 'l'),
               text_option("bind", "Responder mode: address to bind a TCP server on, `host:port`"),
               seconds_option("timeout", "60", "Seconds of idle (no data / no link) before giving up"),
           });
  pipe.long_about =
      "Stream a pipe over a link to/from a node (the `dvnipe` command).\n"
      "\n"
      "Initiator: `dvnipe <dest-hash> --peer <hub> --identity <file>` opens a link and pumps stdin to the responder. "
      "Responder: `dvnipe --listen --bind <host:port>` accepts a link and writes received data to stdout. v0 is "
      "one-directional (initiator stdin → responder stdout); the reverse direction is a documented known limitation.";
  subs.push_back(std::move(pipe));
  return root;
}

// All leaves keep their input as text: whether an `identity` is a file path or a hash is not
// decided by the definition. `--force` is declared on each writing command separately, not as a
// global of the group, so `show`, `hash` and `validate` do not accept it.
CommandDef add_id_subcommands(CommandDef id) {
  auto& subs = id.subcommands;
  subs.push_back(leaf(
      "generate", "Generate a new identity and save it (64 private bytes) to `path`",
      {positional("path", true, "Where to write the new identity"), flag("force", "Overwrite an existing file", 'f')}));
  subs.push_back(leaf("show", "Show an identity's hash and public key from an identity file",
                      {positional("path", true, "Path to a 64-byte identity file")}));
  subs.push_back(leaf("hash",
                      "Show the destination hash for `full_name` (e.g. `app.aspect`) under an identity (an identity "
                      "file, or a 32-hex identity hash)",
                      {positional("identity", true, "Identity file path, or a 32-hex identity hash"),
                       positional("full_name", true, "Dotted destination name, e.g. `copy.receive`")}));
  subs.push_back(leaf("sign", "Sign `message` with `identity`, writing `<message>.rsg`",
                      {positional("identity", true, private_identity_help), positional("message", true, "File to sign"),
                       flag("force", "Overwrite an existing signature file", 'f')}));
  subs.push_back(leaf("validate", "Validate `message` against its `<message>.rsg` signature",
                      {positional("message", true, "The signed file (its signature is read from `<message>.rsg`)"),
                       text_option("signer", "Require the signer to be this identity hash (32 hex)")}));
  subs.push_back(leaf("encrypt", "Encrypt `message` to `recipient`, writing `<message>.rfe`",
                      {positional("recipient", true, "Recipient identity file (its public key is used)"),
                       positional("message", true, "File to encrypt"), flag("force", overwrite_output_help, 'f')}));
  subs.push_back(
      leaf("decrypt", "Decrypt a `<file>.rfe` with `identity`, writing `<file>`",
           {positional("identity", true, private_identity_help),
            positional("message", true, "The `.rfe` file to decrypt"), flag("force", overwrite_output_help, 'f')}));
  return id;
}

// The leaves have no arguments of their own; what they accept beyond help comes from the group's
// global options. A name added here also needs a branch in the decoder, or it parses and is then
// refused as unrecognized.
CommandDef add_ctl_subcommands(CommandDef ctl) {
  ctl.subcommands.push_back(leaf("interfaces", "The daemon's interface stats"));
  ctl.subcommands.push_back(leaf("paths", "The daemon's path table"));
  return ctl;
}

CommandDef add_peer_subcommands(CommandDef peer) {
  peer.subcommands.push_back(leaf("list", "List the distinct peers reachable per the daemon's path table"));
  return peer;
}

// `init` takes no path because it prints to stdout, while `check` cannot run without a file.
CommandDef add_config_subcommands(CommandDef config) {
  config.subcommands.push_back(leaf("init", "Print a commented starter `dravelin.toml` to stdout"));
  config.subcommands.push_back(leaf("check", "Parse and validate a config file's shape",
                                    {positional("file", true, "Path to the TOML config to validate")}));
  return config;
}

}  // namespace nimbor::cli
