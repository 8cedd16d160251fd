/*
 * Checks how a program's path is cut down to a name, how that name and its arguments become the
 * words of a full command line, and how the help note prints the same table. The first three tests
 * compare fixed inputs with literal results. The last one cuts the text of multi_call_note() into
 * cells and rebuilds each cell from short_names, so a change to one without the other fails.
 */
#include "short_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/definition.hpp"

namespace nimbor::cli {
namespace {

using Args = std::vector<std::string>;

TEST(ProgramName, DerivedFromTheLastOrdinaryComponent) {
  // Trailing slashes and "." components are skipped; a path that is only slashes or dots, or that
  // ends in "..", comes back whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dvnctl", "dvnctl"},
      {"/usr/local/bin/dvnwalk", "dvnwalk"},
      {"dvnctl/", "dvnctl"},
      {"dvnctl//", "dvnctl"},
      {"/opt/./dvnctl", "dvnctl"},
      {"./dvnctl", "dvnctl"},
      {"bin/dvnctl/.", "dvnctl"},
      {"", ""},
      {"/", "/"},
      {"///", "///"},
      {".", "."},
      {"/opt/dvnctl/..", "/opt/dvnctl/.."},
      {"..", ".."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(program_name_from_path(path), name) << "path " << path;
}

TEST(ShortName, RewritesIntoTheSubcommandWords) {
  const Args rest = {"DEST", "--peer", "h:4242"};
  EXPECT_EQ(rewrite_short_name("dvnwalk", rest), (Args{"dravelin", "walk", "DEST", "--peer", "h:4242"}));
  // A name can bring an option along with its subcommand, and it lands ahead of the caller's
  // arguments.
  EXPECT_EQ(rewrite_short_name("dvnull", Args{"remote.txt", "d", "--peer"}),
            (Args{"dravelin", "copy", "--fetch", "remote.txt", "d", "--peer"}));
  EXPECT_EQ(rewrite_short_name("dvnsign", Args{"--help"}), (Args{"dravelin", "id", "sign", "--help"}));
  EXPECT_EQ(rewrite_short_name("dvnctl", Args{}), (Args{"dravelin", "ctl"}));
  // Later arguments are never looked at, short names included.
  EXPECT_EQ(rewrite_short_name("dvnkey", Args{"dvnctl"}), (Args{"dravelin", "id", "dvnctl"}));
}

TEST(ShortName, OnlyExactNamesAreRewritten) {
  for (const char* name : {"dravelin", "DVNCTL", "Dvnctl", "dvnctl.sh", "xdvnctl", "dvnct", " dvnctl", "", "dvn"}) {
    EXPECT_EQ(rewrite_short_name(name, Args{"x"}), std::nullopt) << name;
  }
}

// The root's after-help lists the same fifteen pairs, in the same order, laid out in fixed columns.
TEST(ShortName, MultiCallNoteAgreesWithTheTable) {
  std::vector<std::string> lines;
  std::string_view note = multi_call_note();
  ASSERT_FALSE(note.ends_with('\n'));
  for (std::size_t start = 0;;) {
    const auto end = note.find('\n', start);
    lines.emplace_back(note.substr(start, end == std::string_view::npos ? note.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "");
  std::vector<std::string> pairs;
  const std::size_t cells[] = {0, 22, 43, 64};
  const std::size_t equals[] = {9, 30, 51, 71};
  for (std::size_t row = 4; row < 8; ++row) {
    const std::string& line = lines[row];
    EXPECT_FALSE(line.ends_with(' ')) << line;
    // The size check ends the last row early: fifteen pairs fill three rows of four and leave
    // three for the fourth.
    for (std::size_t col = 0; col < 4 && pairs.size() < short_names.size(); ++col) {
      // The last cell of a row has no next cell to bound it, so it runs to the end of the line.
      const bool last = col == 3 || pairs.size() + 1 == short_names.size();
      const std::size_t end = last ? line.size() : cells[col + 1];
      std::string cell = line.substr(cells[col], end - cells[col]);
      EXPECT_EQ(line.substr(equals[col], 2), "= ") << line;
      while (cell.ends_with(' ')) cell.pop_back();
      pairs.push_back(cell);
    }
  }
  ASSERT_EQ(pairs.size(), short_names.size());
  for (std::size_t i = 0; i < short_names.size(); ++i) {
    std::string expected(short_names[i].name);
    // Pads the name up to the equals sign: 9 - 0 = 9 characters in the first column, 30 - 22 = 8
    // in the second.
    expected.resize(equals[i % 4] - cells[i % 4], ' ');
    expected += "=";
    for (const auto word : short_names[i].words) {
      expected += ' ';
      expected += word;
    }
    EXPECT_EQ(pairs[i], expected);
  }
}

}  // namespace
}  // namespace nimbor::cli
