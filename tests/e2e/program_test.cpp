/*
 * Starts the built programs as separate processes and checks their exit status and what lands on
 * stdout and stderr. A table of cases feeds one parameterised test, which looks for a piece of
 * text on the chosen stream and requires the other to be empty. Two single tests follow for
 * conditions the table has no field for: output that cannot be written, and a process with no
 * descriptor to spare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

enum class Stream { Out, Err };

struct ProgramCase {
  const char* name;
  std::string tool;                  // build/<tool>
  std::optional<std::string> argv0;  // argument 0 when it differs from the path
  std::vector<std::string> args;
  int status;
  Stream stream;  // where the text goes; the other stream stays empty
  std::string contains;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase; failure messages then show the case name instead of a raw dump.
void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramStreams : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramStreams, StatusAndStream) {
  const auto& c = GetParam();
  RunOptions options;
  options.argv0 = c.argv0;
  const auto r = run_tool(c.tool, c.args, options);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string& text = c.stream == Stream::Out ? r.out : r.err;
  const std::string& other = c.stream == Stream::Out ? r.err : r.out;
  // A substring is enough, so a row pins only the part it quotes and the rest of a help text may
  // change.
  EXPECT_NE(text.find(c.contains), std::string::npos) << text;
  EXPECT_EQ(other, "");
}

// An empty third field leaves argument 0 as it is. The rows that set it pin how the name is read:
// "dvnctl/" and "/opt/./dvnctl" both act as ctl, while "dvnctl.sh" and "DVNCTL" act as the main
// program under that name. The first field becomes part of the test name, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    All, ProgramStreams,
    testing::Values(
        ProgramCase{"version", "dravelin", {}, {"--version"}, 0, Stream::Out, "dravelin 0.1.0\n"},
        ProgramCase{"nothing", "dravelin", {}, {}, 2, Stream::Err, "Usage: dravelin <COMMAND>"},
        ProgramCase{"help", "dravelin", {}, {"--help"}, 0, Stream::Out, "Multi-call: "},
        ProgramCase{"help_subcommand", "dravelin", {}, {"help", "walk"}, 0, Stream::Out, "NOTE: "},
        ProgramCase{"help_of_help", "dravelin", {}, {"help", "help"}, 0, Stream::Out, "[COMMAND]...  Print help for"},
        ProgramCase{"help_of_help_by_short_name",
                    "dvnkey",
                    {},
                    {"help", "help"},
                    0,
                    Stream::Out,
                    "Usage: dravelin id help [COMMAND]..."},
        ProgramCase{"group_alone", "dravelin", {}, {"id"}, 2, Stream::Err, "Usage: dravelin id <COMMAND>"},
        ProgramCase{"bad_timeout",
                    "dravelin",
                    {},
                    {"status", "--timeout", "abc"},
                    2,
                    Stream::Err,
                    "Usage: dravelin status [OPTIONS]"},
        ProgramCase{"short_name_link", "dvnctl", {}, {}, 2, Stream::Err, "Usage: dravelin ctl [OPTIONS] <COMMAND>"},
        ProgramCase{"short_name_with_words",
                    "dvnsign",
                    {},
                    {"--help"},
                    0,
                    Stream::Out,
                    "Usage: dravelin id sign [OPTIONS] <IDENTITY> <MESSAGE>"},
        ProgramCase{"short_name_fixed_option", "dvnull", {}, {"-h"}, 0, Stream::Out, "Usage: dravelin copy"},
        ProgramCase{"short_name_with_trailing_slash", "dravelin", "dvnctl/", {}, 2, Stream::Err, "Usage: dravelin ctl"},
        ProgramCase{
            "short_name_with_dot_component", "dravelin", "/opt/./dvnctl", {}, 2, Stream::Err, "Usage: dravelin ctl"},
        ProgramCase{
            "short_name_with_suffix", "dravelin", "/opt/dvnctl.sh", {}, 2, Stream::Err, "Usage: dvnctl.sh <COMMAND>"},
        ProgramCase{
            "short_name_in_other_case", "dravelin", "DVNCTL", {"ctl"}, 2, Stream::Err, "Usage: DVNCTL ctl [OPTIONS]"},
        ProgramCase{
            "dot_dot_is_not_rewritten", "dravelin", "dvnctl/..", {"--version"}, 0, Stream::Out, "dravelin 0.1.0"}),
    [](const testing::TestParamInfo<ProgramCase>& param) { return std::string(param.param.name); });

TEST(Program, HelpOutputThatCannotBeWrittenKeepsItsStatus) {
  RunOptions options;
  options.stdout_to_dev_full = true;
  EXPECT_EQ(dravelin({"--help"}, options).status, 0);
}

// The runtime is built before anything else runs: with no descriptor free for its event queue, even the version
// request ends with the runtime's failure.
TEST(Program, ARuntimeThatCannotBeBuiltEndsFirstWithStatus101) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build is linked dynamically: its loader needs descriptors of its own";
#endif
  // A limit of 3 leaves just descriptors 0 to 2. The path follows the script as an argument and so
  // becomes $0, which spares it any quoting inside the script, and exec replaces the shell, so the
  // status seen is the program's own.
  const auto result = run_program("/bin/sh", {"-c", "ulimit -n 3 && exec \"$0\" --version", dravelin_path()});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Failed building the Runtime: Os { code: 24, kind: Uncategorized, message: \"Too many open files\" }\n");
}

}  // namespace
}  // namespace nimbor::e2e
