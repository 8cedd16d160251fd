/*
 * Runs the configuration commands as a user would and compares exit status, standard output and
 * standard error with exact text. A table of TOML inputs drives one parameterised test: each input
 * is written to a fresh folder, checked, and compared after the FILE placeholder in the expected
 * text has been replaced by the real path. The plain tests at the end cover the starter
 * configuration, which must pass the check itself, files that cannot be read, and output that
 * cannot be written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

// One input with its complete expected result. An error gives status 1 and an empty `out`, while a
// warning goes to `err` and leaves status 0 and the OK line in `out`.
struct CheckCase {
  const char* name;
  std::string toml;
  int status;
  std::string out;  // with FILE standing for the checked file's path
  std::string err;
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

std::string with_file(std::string text, const std::string& file) {
  // The search resumes after the inserted path, so a path that itself contains FILE is not
  // expanded again and the loop ends. With the 9-byte path /t/c.toml, "FILE OK" becomes "/t/c.toml
  // OK" and the next search starts at offset 9.
  for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + file.size())) {
    text.replace(at, 4, file);
  }
  return text;
}

class ConfigCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ConfigCheck, ReportsTheShape) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string file = dir.file("dravelin.toml");
  write_file(file, c.toml);
  const auto r = dravelin({"config", "check", file});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, with_file(c.out, file));
  EXPECT_EQ(r.err, with_file(c.err, file));
}

// Both entries are complete (the TCPClient has its `peer`), so in cases built on this text `err`
// shows only what their own additions cause.
const std::string two_entries = "[[interface]]\ntype = \"Auto\"\n[[interface]]\ntype = \"TCPClient\"\npeer = \"h:1\"\n";
const std::string no_entries = "Error: \"no [[interface]] entries — a node needs at least one\"\n";

// Entries are numbered from 1, and their warnings come before those about [node] keys. The keys
// are reported in byte order, not file order: Enable_transport (E is 0x45) precedes alpha (a is
// 0x61), though zeta is written first. A missing or non-string `type` is an error and suppresses
// warnings already due for earlier entries, whereas a missing `bind` or `peer` is only a warning.
// Parse errors count lines and columns from 1: in `bad = = 1` the second equals sign is column 7.
INSTANTIATE_TEST_SUITE_P(
    All, ConfigCheck,
    testing::Values(
        CheckCase{"entries_without_node", two_entries, 0, "dvnose: FILE OK — 2 interface(s)\n", ""},
        CheckCase{"empty_node_table_counts", "[node]\n" + two_entries, 0,
                  "dvnose: FILE OK — 2 interface(s), [node] present\n", ""},
        CheckCase{"empty_file", "", 1, "", no_entries},
        CheckCase{"empty_interface_array", "interface = []\n", 1, "", no_entries},
        CheckCase{"inline_tables_are_entries", "interface = [{type = \"Auto\"}]\n", 0,
                  "dvnose: FILE OK — 1 interface(s)\n", ""},
        CheckCase{"missing_type_drops_earlier_warnings",
                  "[[interface]]\ntype = \"tcpserver\"\n[[interface]]\nname = \"x\"\n[[interface]]\ntype = 5\n", 1, "",
                  "Error: \"[[interface]] #2 is missing a `type` key\"\n"},
        CheckCase{"type_not_a_string", "[[interface]]\ntype = 5\n", 1, "",
                  "Error: \"[[interface]] #1: `type` must be a string\"\n"},
        CheckCase{"type_table_is_not_a_string", "[[interface]]\n[interface.type]\nx = 1\n", 1, "",
                  "Error: \"[[interface]] #1: `type` must be a string\"\n"},
        CheckCase{"required_key_present_with_any_value", "[[interface]]\ntype = \"TCPClient\"\npeer = 7\n", 0,
                  "dvnose: FILE OK — 1 interface(s)\n", ""},
        CheckCase{"required_keys_missing",
                  "[[interface]]\ntype = \"TCPServer\"\n[[interface]]\ntype = \"TCPClient\"\nbind = \"x\"\n", 0,
                  "dvnose: FILE OK — 2 interface(s)\n",
                  "dvnose: warning: [[interface]] #1 (TCPServer) is missing `bind`\n"
                  "dvnose: warning: [[interface]] #2 (TCPClient) is missing `peer`\n"},
        CheckCase{"unrecognised_type_is_quoted", "[[interface]]\ntype = 'say \"x\"\\'\n", 0,
                  "dvnose: FILE OK — 1 interface(s)\n",
                  "dvnose: warning: [[interface]] #1 has an unrecognised type \"say \\\"x\\\"\\\\\" (expected one of "
                  "TCPServer / TCPClient / Auto)\n"},
        CheckCase{"node_keys_in_byte_order",
                  "[node]\nzeta = 1\nEnable_transport = true\nannounce_interval = 3\nalpha = 2\n\"tab\\tkey\" = 0\n" +
                      two_entries,
                  0, "dvnose: FILE OK — 2 interface(s), [node] present\n",
                  "dvnose: warning: [node] has an unrecognised key: \"Enable_transport\"\n"
                  "dvnose: warning: [node] has an unrecognised key: \"alpha\"\n"
                  "dvnose: warning: [node] has an unrecognised key: \"tab\\tkey\"\n"
                  "dvnose: warning: [node] has an unrecognised key: \"zeta\"\n"},
        CheckCase{"only_control_characters_are_escaped_in_warnings",
                  "[node]\n\"soft\u00adhyphen\" = 1\n\"e\u0301\" = 2\n\"bell\\u0007\" = 3\n[[interface]]\n"
                  "type = \"T\u00adCP\u0085\"\n",
                  0, "dvnose: FILE OK — 1 interface(s), [node] present\n",
                  "dvnose: warning: [[interface]] #1 has an unrecognised type \"T\u00adCP\\u{85}\" (expected one of "
                  "TCPServer / TCPClient / Auto)\n"
                  "dvnose: warning: [node] has an unrecognised key: \"bell\\u{7}\"\n"
                  "dvnose: warning: [node] has an unrecognised key: \"e\u0301\"\n"
                  "dvnose: warning: [node] has an unrecognised key: \"soft\u00adhyphen\"\n"},
        CheckCase{"interface_warnings_come_before_node_warnings", "[node]\nbogus = 1\n[[interface]]\ntype = \"Udp\"\n",
                  0, "dvnose: FILE OK — 1 interface(s), [node] present\n",
                  "dvnose: warning: [[interface]] #1 has an unrecognised type \"Udp\" (expected one of TCPServer / "
                  "TCPClient / Auto)\n"
                  "dvnose: warning: [node] has an unrecognised key: \"bogus\"\n"},
        CheckCase{"other_top_level_keys_are_ignored", "title = 1\n[extra]\nx = 2\n" + two_entries, 0,
                  "dvnose: FILE OK — 2 interface(s)\n", ""},
        CheckCase{"syntax_error_points_at_the_fault", "[node]\nbad = = 1\n", 1, "",
                  "Error: \"not valid TOML: TOML parse error at line 2, column 7\\n  |\\n2 | bad = = 1\\n  |       "
                  "^\\nError while parsing value: could not determine value type\"\n"},
        CheckCase{"node_not_a_table", "node = 5\n", 1, "",
                  "Error: \"not valid TOML: TOML parse error at line 1, column 8\\n  |\\n1 | node = 5\\n  |        "
                  "^\\ninvalid type: integer, expected a table for key `node` in struct CheckConfig\"\n"},
        CheckCase{"interface_not_an_array_of_tables", "interface = [{type = \"Auto\"}, \"x\"]\n", 1, "",
                  "Error: \"not valid TOML: TOML parse error at line 1, column 31\\n  |\\n1 | interface = [{type = "
                  "\\\"Auto\\\"}, \\\"x\\\"]\\n  |                               ^\\ninvalid type: string, expected an "
                  "array of tables for key `interface` in struct CheckConfig\"\n"},
        CheckCase{"interface_as_plain_table", "[interface]\ntype = \"Auto\"\n", 1, "",
                  "Error: \"not valid TOML: TOML parse error at line 1, column 1\\n  |\\n1 | [interface]\\n  | "
                  "^\\ninvalid type: table, expected an array of tables for key `interface` in struct CheckConfig\"\n"},
        CheckCase{"not_utf8", "[node]\nx = \"\xff\"\n", 1, "",
                  "Error: \"dvnose: cannot read FILE: stream did not contain valid UTF-8\"\n"}),
    [](const testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

TEST(Config, StarterPassesItsOwnCheck) {
  TempDir dir;
  const auto init = dravelin({"config", "init"});
  ASSERT_EQ(init.status, 0);
  EXPECT_EQ(init.err, "");
  // The line count and the closing quote pin the length and the end of the text; a trailing blank
  // line would break both.
  EXPECT_EQ(std::count(init.out.begin(), init.out.end(), '\n'), 22);
  EXPECT_TRUE(init.out.ends_with("\"\n"));
  write_file(dir.file("dravelin.toml"), init.out);
  // Here the checker runs directly under its own name instead of through `config check`, and must
  // print the same form of OK line.
  const auto check = run_tool("dvnose", {"check", dir.file("dravelin.toml")});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "dvnose: " + dir.file("dravelin.toml") + " OK — 2 interface(s), [node] present\n");
  EXPECT_EQ(check.err, "");
}

TEST(Config, UnreadableFiles) {
  TempDir dir;
  const auto missing = dravelin({"config", "check", dir.file("nope.toml")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: \"dvnose: cannot read " + dir.file("nope.toml") + ": No such file or directory (os error 2)\"\n");
  // On Linux a folder can be opened for reading and fails only at the read, with EISDIR (21),
  // whereas a missing file fails at the open with ENOENT (2). Both must end in the same form of
  // message.
  const auto folder = dravelin({"config", "check", dir.path()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Error: \"dvnose: cannot read " + dir.path() + ": Is a directory (os error 21)\"\n");
}

TEST(Config, StarterThatCannotBeWrittenFails) {
  RunOptions options;
  // Linux's /dev/full refuses writes with ENOSPC, error 28. The exit status must show it, or a
  // script saving the starter to a full disk would take a cut-off file for a good one.
  options.stdout_to_dev_full = true;
  const auto r = dravelin({"config", "init"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n");
}

}  // namespace
}  // namespace nimbor::e2e
