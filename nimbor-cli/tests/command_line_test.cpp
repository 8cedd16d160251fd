/*
 * Tests the command line from raw words to either a decoded record or an exit with a status and
 * text. Two tables drive most of it: one lists words with the record they must give, the other
 * words with the status, the stream and a piece of the text. Both run through parse_command_line
 * with a program name put in front. The tests at the end cover the program name in usage lines and
 * call cli_from_matches directly with hand-built matches, to reach refusals that the parser itself
 * would prevent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/decode.hpp"
#include "nimbor/cli/parse.hpp"

// Expected records name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nimbor::cli {
namespace {

using namespace cli_command;
using Args = std::vector<std::string>;

// Taking the list by value gives a copy to extend, so the words in the shared test parameter stay
// as they are.
Args with_program(Args words) {
  words.insert(words.begin(), "dravelin");
  return words;
}

// Works for both case tables because each has a `name` member. GoogleTest accepts only letters,
// digits and underscores in such names and requires them to be unique within a suite.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

struct RecordCase {
  const char* name;
  Args words;
  CliCommand expected;
};

// Without this GoogleTest would print the raw bytes of the case when a test fails.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineRecords : public testing::TestWithParam<RecordCase> {};

TEST_P(CommandLineRecords, DecodesTheRecord) {
  const auto outcome = parse_command_line(with_program(GetParam().words));
  // FAIL returns from the test, so the std::get below cannot meet the wrong alternative, and the
  // printed text tells why the words were refused.
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) FAIL() << "exit " << exit->status << ":\n" << exit->text;
  // The whole record is compared, so an option that also changed some other field, or a default
  // that moved, would fail here as well.
  EXPECT_TRUE(std::get<Cli>(outcome).command == GetParam().expected);
}

// Has the 32 digits of a real destination hash, but the records keep it as text, so these tests do
// not depend on its being parsed.
const std::string dest = "0123456789abcdef0123456789abcdef";

// The timeout cases reach both ends of the range: 0 and 18446744073709551615, which is 2^64 - 1. A
// leading plus is accepted, so "+5" gives 5. "-lf" sets two flags, while "-Rabc" is one option
// with its value attached. After "--" the word "-rf" counts as a positional, and a lone "-" is one
// without it. Group options may stand before or after the nested subcommand and land in the same
// record. "--peer=" must give an empty string, which differs from an absent value, and aliases
// such as "cp" and "x" give the same record type as the full name.
INSTANTIATE_TEST_SUITE_P(
    All, CommandLineRecords,
    testing::Values(
        RecordCase{"status_defaults", {"status"}, Status{}},
        RecordCase{"status_all_options",
                   {"status", "-R", "aa", "--peer", "h:1", "--identity", "id", "--control", "/s", "--timeout", "7"},
                   Status{"aa", "h:1", "id", "/s", 7}},
        RecordCase{"timeout_with_plus_sign", {"status", "--timeout", "+5"}, Status{.timeout = 5}},
        RecordCase{"timeout_largest",
                   {"status", "--timeout", "18446744073709551615"},
                   Status{.timeout = 18446744073709551615ull}},
        RecordCase{"timeout_attached_with_equals", {"status", "--timeout=0"}, Status{.timeout = 0}},
        RecordCase{"short_option_value_attached", {"status", "-Rabc"}, Status{.remote = "abc"}},
        RecordCase{"path_without_destination", {"path"}, Path{}},
        RecordCase{"path_with_destination", {"path", dest}, Path{.destination = dest}},
        RecordCase{"probe_defaults", {"probe", dest}, Probe{.destination = dest, .size = 16, .timeout = 12}},
        RecordCase{"probe_size_zero", {"probe", dest, "--size", "0"}, Probe{.destination = dest, .size = 0}},
        RecordCase{"cp_alias_decodes_as_copy",
                   {"cp", "a", "b", "--peer", "h:1"},
                   Cp{.file = "a", .destination = "b", .peer = "h:1"}},
        RecordCase{"copy_with_nothing", {"copy"}, Cp{}},
        RecordCase{"copy_one_positional_is_the_file", {"copy", "a"}, Cp{.file = "a"}},
        RecordCase{"copy_clustered_flags",
                   {"copy", "-lf", "--bind", "b:1", "--save", "/d"},
                   Cp{.listen = true, .fetch = true, .bind = "b:1", .save = "/d"}},
        RecordCase{"x_alias_keeps_command_with_space",
                   {"x", dest, "ls -l"},
                   X{.destination = dest, .command = "ls -l", .timeout = 30}},
        RecordCase{
            "exec_positional_after_double_dash", {"exec", dest, "--", "-rf"}, X{.destination = dest, .command = "-rf"}},
        RecordCase{
            "ctl_json_after_subcommand", {"ctl", "paths", "--json"}, Ctl{.command = CtlCommand::Paths, .json = true}},
        RecordCase{
            "ctl_json_before_subcommand", {"ctl", "--json", "paths"}, Ctl{.command = CtlCommand::Paths, .json = true}},
        RecordCase{"ctl_options_split_around_subcommand",
                   {"ctl", "--control", "/s", "interfaces", "--json"},
                   Ctl{.command = CtlCommand::Interfaces, .control = "/s", .json = true}},
        RecordCase{"peer_control_after_list",
                   {"peer", "list", "--control", "/s"},
                   Peer{.command = PeerCommand::List, .control = "/s"}},
        RecordCase{"config_init", {"config", "init"}, Config{config_command::Init{}}},
        RecordCase{"config_check", {"config", "check", "f.toml"}, Config{config_command::Check{"f.toml"}}},
        RecordCase{"id_generate_force", {"id", "generate", "p", "--force"}, Id{id_command::Generate{"p", true}}},
        RecordCase{"id_generate_no_force", {"id", "generate", "p"}, Id{id_command::Generate{"p", false}}},
        RecordCase{
            "id_hash_two_positionals", {"id", "hash", "i", "copy.receive"}, Id{id_command::Hash{"i", "copy.receive"}}},
        RecordCase{"id_sign", {"id", "sign", "i", "m", "-f"}, Id{id_command::Sign{"i", "m", true}}},
        RecordCase{"id_validate_without_signer", {"id", "validate", "m"}, Id{id_command::Validate{"m", {}}}},
        RecordCase{
            "id_validate_with_signer", {"id", "validate", "m", "--signer", "s"}, Id{id_command::Validate{"m", "s"}}},
        RecordCase{"id_encrypt", {"id", "encrypt", "r", "m"}, Id{id_command::Encrypt{"r", "m", false}}},
        RecordCase{"id_decrypt", {"id", "decrypt", "i", "m.rfe"}, Id{id_command::Decrypt{"i", "m.rfe", false}}},
        RecordCase{"inspect", {"inspect", "--control", "/s"}, Inspect{"/s"}},
        RecordCase{"examine_keeps_text_as_typed", {"examine", "app.a…", "--identity", "i"}, Examine{"app.a…", "i", {}}},
        RecordCase{"walk", {"walk", dest, "--peer", "h:1"}, Walk{.destination = dest, .peer = "h:1"}},
        RecordCase{"poll", {"poll", dest}, Poll{.node = dest}}, RecordCase{"publish", {"publish"}, Publish{}},
        RecordCase{"pipe_with_nothing", {"pipe"}, Pipe{}},
        RecordCase{"pipe_listen",
                   {"pipe", "-l", "--bind", "b:1", "--timeout", "3"},
                   Pipe{.listen = true, .bind = "b:1", .timeout = 3}},
        RecordCase{"empty_text_value_is_kept", {"status", "--peer="}, Status{.peer = ""}},
        RecordCase{"dash_alone_is_a_positional", {"id", "show", "-"}, Id{id_command::Show{"-"}}}),
    case_name<RecordCase>);

// Help that was asked for goes to Out; refusals, and help shown because a command was missing, go
// to Err.
enum class Stream { Out, Err };

// Describes a command line that must end in the parser, without ever becoming a record.
struct ExitCase {
  const char* name;
  Args words;
  int status;
  Stream stream;
  std::string contains;  // a piece of the text that shows the right thing was printed
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineExits : public testing::TestWithParam<ExitCase> {};

TEST_P(CommandLineExits, EndsWithStatusAndText) {
  const auto& c = GetParam();
  const auto outcome = parse_command_line(with_program(c.words));
  // The assertion has to stop the test here, because std::get on the other alternative would
  // throw.
  ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << "parsed into a record";
  const auto& exit = std::get<ParseExit>(outcome);
  EXPECT_EQ(exit.status, c.status);
  EXPECT_EQ(exit.to_stderr, c.stream == Stream::Err);
  // Only a fragment is searched for, so the rest of a help page can change without touching the
  // table. On a mismatch the full text is printed.
  EXPECT_NE(exit.text.find(c.contains), std::string::npos) << exit.text;
  // Status 2 alone does not mean an error message: running with no words also ends with 2 but
  // prints the help page. The prefix picks out the real errors, which must carry a usage line.
  if (c.status == 2 && exit.text.starts_with("error: ")) {
    EXPECT_NE(exit.text.find("\nUsage: dravelin"), std::string::npos) << "usage line missing:\n" << exit.text;
  }
}

// Expected for 18446744073709551616, or 2^64, one more than the largest value the record table
// accepts.
const std::string too_large = "the number is too large";
// Expected for a minus sign, a fraction, a hex prefix and a leading blank. An empty value or a
// lone "+" has no digits to judge and gets a message of its own.
const std::string not_decimal = "not an unsigned decimal number";

// Status 0 belongs to requested help and version texts, status 2 to everything else. The version
// options work at the root but are unknown after a subcommand. Help wins over a missing
// positional, so "probe --help" succeeds. An option given both before and after the nested
// subcommand counts as repeated, although either place alone is fine. Words are also checked as
// UTF-8: a stray 0xFF, the overlong form C0 AF and the encoded surrogate ED A0 80 are each
// refused. The "-5" in "path -5" is taken as an option, not as a negative number.
INSTANTIATE_TEST_SUITE_P(
    All, CommandLineExits,
    testing::Values(
        ExitCase{"nothing_prints_root_help", {}, 2, Stream::Err, "dvnull  = copy --fetch"},
        ExitCase{"long_help_root", {"--help"}, 0, Stream::Out, "Multi-call: "},
        ExitCase{
            "short_help_root", {"-h"}, 0, Stream::Out, "copy     Send or receive a file over the mesh [aliases: cp]"},
        ExitCase{"version", {"--version"}, 0, Stream::Out, "dravelin 0.1.0\n"},
        ExitCase{"version_short", {"-V"}, 0, Stream::Out, "dravelin 0.1.0\n"},
        ExitCase{"version_after_subcommand", {"status", "--version"}, 2, Stream::Err, "'--version'"},
        ExitCase{"short_version_after_subcommand", {"status", "-V"}, 2, Stream::Err, "'-V'"},
        ExitCase{"help_subcommand", {"help", "walk"}, 0, Stream::Out, "NOTE: a source-routed mesh"},
        ExitCase{"help_nested", {"help", "id", "sign"}, 0, Stream::Out, "Usage: dravelin id sign [OPTIONS] <IDENTITY>"},
        ExitCase{"help_in_group", {"ctl", "help", "paths"}, 0, Stream::Out, "Usage: dravelin ctl paths [OPTIONS]"},
        ExitCase{"help_unknown_name", {"help", "nope"}, 2, Stream::Err, "'nope'"},
        ExitCase{"help_of_help", {"help", "help"}, 0, Stream::Out, "Usage: dravelin help [COMMAND]...\n"},
        ExitCase{
            "help_of_help_in_group", {"id", "help", "help"}, 0, Stream::Out, "Usage: dravelin id help [COMMAND]..."},
        ExitCase{"help_of_help_through_group", {"help", "ctl", "help"}, 0, Stream::Out, "Usage: dravelin ctl help"},
        ExitCase{
            "help_has_no_subcommands", {"help", "help", "status"}, 2, Stream::Err, "unrecognized subcommand 'status'"},
        ExitCase{
            "help_is_no_name_of_a_leaf", {"help", "probe", "help"}, 2, Stream::Err, "unrecognized subcommand 'help'"},
        ExitCase{
            "walk_short_help_has_short_about", {"walk", "-h"}, 0, Stream::Out, "(the `dvnwalk` command)\n\nUsage:"},
        ExitCase{"walk_long_help_has_long_about",
                 {"walk", "--help"},
                 0,
                 Stream::Out,
                 "(the `dvnwalk` command).\n\nShows the local path table"},
        ExitCase{"pipe_long_help", {"pipe", "--help"}, 0, Stream::Out, "initiator stdin → responder stdout"},
        ExitCase{"help_wins_over_missing_positional", {"probe", "--help"}, 0, Stream::Out, "<DESTINATION>"},
        ExitCase{"nested_help_shows_globals", {"ctl", "paths", "-h"}, 0, Stream::Out, "--json"},
        ExitCase{"group_alone_prints_its_help", {"id"}, 2, Stream::Err, "generate"},
        ExitCase{"ctl_alone", {"ctl"}, 2, Stream::Err, "interfaces"},
        ExitCase{"peer_alone", {"peer"}, 2, Stream::Err, "list"},
        ExitCase{"config_alone", {"config"}, 2, Stream::Err, "check"},
        ExitCase{"group_with_options_only", {"ctl", "--json"}, 2, Stream::Err, "a subcommand is required"},
        ExitCase{"group_flag_belongs_to_nested", {"id", "-f"}, 2, Stream::Err, "unexpected argument '-f' found"},
        ExitCase{"unknown_subcommand", {"frob"}, 2, Stream::Err, "unrecognized subcommand 'frob'"},
        ExitCase{"short_name_is_not_a_subcommand", {"dvnctl"}, 2, Stream::Err, "'dvnctl'"},
        ExitCase{"subcommand_names_are_case_sensitive", {"Status"}, 2, Stream::Err, "'Status'"},
        ExitCase{"no_abbreviation", {"stat"}, 2, Stream::Err, "'stat'"},
        ExitCase{"unknown_option", {"status", "--bogus"}, 2, Stream::Err, "'--bogus'"},
        ExitCase{"timeout_letters", {"status", "--timeout", "abc"}, 2, Stream::Err, not_decimal},
        ExitCase{"timeout_negative", {"status", "--timeout", "-1"}, 2, Stream::Err, not_decimal},
        ExitCase{"timeout_fraction", {"status", "--timeout", "1.5"}, 2, Stream::Err, not_decimal},
        ExitCase{"timeout_hex", {"status", "--timeout", "0x10"}, 2, Stream::Err, not_decimal},
        ExitCase{"timeout_space", {"status", "--timeout", " 5"}, 2, Stream::Err, not_decimal},
        ExitCase{"timeout_empty", {"status", "--timeout", ""}, 2, Stream::Err, "a number is required"},
        ExitCase{"timeout_sign_only", {"status", "--timeout", "+"}, 2, Stream::Err, "a number is required"},
        ExitCase{"timeout_two_to_the_64", {"status", "--timeout", "18446744073709551616"}, 2, Stream::Err, too_large},
        ExitCase{"size_two_to_the_64", {"probe", "d", "--size", "18446744073709551616"}, 2, Stream::Err, too_large},
        ExitCase{"size_negative", {"probe", "d", "--size", "-1"}, 2, Stream::Err, not_decimal},
        ExitCase{
            "option_without_value", {"status", "--peer"}, 2, Stream::Err, "a value is required for '--peer <PEER>'"},
        ExitCase{"flag_twice", {"copy", "-l", "-l"}, 2, Stream::Err, "'--listen' cannot be used multiple times"},
        ExitCase{"flag_twice_long_and_short", {"copy", "--fetch", "-f"}, 2, Stream::Err, "multiple times"},
        ExitCase{"option_twice", {"status", "--peer", "a", "--peer", "b"}, 2, Stream::Err, "multiple times"},
        ExitCase{"group_option_before_and_after",
                 {"ctl", "--json", "paths", "--json"},
                 2,
                 Stream::Err,
                 "'--json' cannot be used multiple times"},
        ExitCase{"group_value_before_and_after",
                 {"peer", "--control", "a", "list", "--control", "b"},
                 2,
                 Stream::Err,
                 "'--control <CONTROL>' cannot be used multiple times"},
        ExitCase{"flag_with_value", {"ctl", "paths", "--json=true"}, 2, Stream::Err, "'--json' takes no value"},
        ExitCase{"short_flag_with_value", {"copy", "-l=1"}, 2, Stream::Err, "'--listen' takes no value"},
        ExitCase{"missing_positional", {"probe"}, 2, Stream::Err, "<DESTINATION>"},
        ExitCase{"missing_second_positional", {"id", "sign", "i"}, 2, Stream::Err, "not provided:\n  <MESSAGE>"},
        ExitCase{"hash_with_one_positional", {"id", "hash", "i"}, 2, Stream::Err, "<FULL_NAME>"},
        ExitCase{"check_without_file", {"config", "check"}, 2, Stream::Err, "<FILE>"},
        ExitCase{"surplus_positional", {"config", "init", "x"}, 2, Stream::Err, "unexpected argument 'x' found"},
        ExitCase{"negative_number_is_not_a_positional", {"path", "-5"}, 2, Stream::Err, "'-5'"},
        ExitCase{"non_utf8_positional", {"id", "show", "a\xff"}, 2, Stream::Err, "invalid UTF-8"},
        ExitCase{"non_utf8_option_value", {"status", "--peer", "\xc0\xaf"}, 2, Stream::Err, "invalid UTF-8"},
        ExitCase{"non_utf8_surrogate", {"status", "--peer", "\xed\xa0\x80"}, 2, Stream::Err, "invalid UTF-8"}),
    case_name<ExitCase>);

TEST(CommandLine, ProgramNameInTextsIsTheLastPathComponent) {
  // Three things are checked at once: the directories are dropped, the "." component is skipped,
  // and the ".sh" ending stays. The lone "ctl" makes the parser stop and print its usage.
  const auto outcome = parse_command_line({"/opt/tools/./my-tool.sh", "ctl"});
  const auto& exit = std::get<ParseExit>(outcome);
  EXPECT_NE(exit.text.find("Usage: my-tool.sh ctl [OPTIONS] <COMMAND>"), std::string::npos) << exit.text;
}

TEST(CommandLine, NoProgramNameShowsTheCommandName) {
  // A missing argument 0 and an empty one must behave alike: both fall back to the fixed command
  // name and end as if no subcommand had been given.
  for (const Args& args : {Args{}, Args{""}}) {
    const auto outcome = parse_command_line(args);
    const auto& exit = std::get<ParseExit>(outcome);
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.text.find("Usage: dravelin <COMMAND>"), std::string::npos) << exit.text;
  }
}

// The decoder's own refusals: a definition and records that disagree would reach them.
TEST(CommandLine, DecoderNamesWhatIsMissing) {
  // Empty matches stand for a line without a subcommand, which the decoder refuses on its own.
  EXPECT_EQ(cli_from_matches(Matches{}).error(), "a subcommand is required but one was not provided");

  Matches unknown;
  // Nested matches are held through a unique_ptr, so the outer object can only be moved into the
  // decoder, not copied.
  unknown.subcommand = SubcommandMatch{"frob", std::make_unique<Matches>()};
  EXPECT_EQ(cli_from_matches(std::move(unknown)).error(), "the subcommand 'frob' wasn't recognized");

  Matches no_timeout;
  // A bare `status` parses well in the record table, so its default timeout is filled in before
  // decoding. The decoder has no default of its own and reports the gap, here with a nested match
  // that is left empty.
  no_timeout.subcommand = SubcommandMatch{"status", std::make_unique<Matches>()};
  EXPECT_EQ(cli_from_matches(std::move(no_timeout)).error(),
            "the following required argument was not provided: timeout");

  Matches group_without_choice;
  // `config` is a group, so it needs a choice one level down. The message is the same as for a
  // missing subcommand at the root.
  group_without_choice.subcommand = SubcommandMatch{"config", std::make_unique<Matches>()};
  EXPECT_EQ(cli_from_matches(std::move(group_without_choice)).error(),
            "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace nimbor::cli
