// The one table of options: parsing, the one-command checks, the suggestions,
// and the help that documents every row.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "page_cloud.h"

namespace dt = depthcloud::tool;

namespace {

// Checks the option table and the parser in one process, with no files opened by the tests
// themselves. One helper copies the table out so that a test can walk its rows; the other builds
// an argument list as a shell would pass it, names the command in the line and hands both to the
// parser. Every verdict is read from the returned text, where an empty string means the line was
// accepted, and the messages are compared whole, so rewording one in the parser means changing it
// here too.
std::vector<dt::OptionRow> rows() {
  size_t count = 0;
  const dt::OptionRow* table = dt::option_rows(count);
  return std::vector<dt::OptionRow>(table, table + count);
}

// The error and the filled line travel together; the tests look at an option's value only after
// finding the error empty.
struct Parsed {
  std::string error;
  dt::CommandLine line;
};

// view wins over fuse when both are set, and neither means convert. args is taken by value because
// argv needs writable characters: its pointers lead into these strings, which must outlive the
// parse call.
Parsed parse(bool fuse, std::vector<std::string> args, bool view = false) {
  std::vector<char*> argv = {const_cast<char*>("depthcloud"), const_cast<char*>(view   ? "view"
                                                                                : fuse ? "fuse"
                                                                                       : "convert")};
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p;
  // The command is set before parsing, because the same option is accepted or refused depending on
  // it.
  p.line.fuse = fuse;
  p.line.view = view;
  // Reading starts at index 2, past the program name and the command word.
  p.error = dt::parse_command_line(static_cast<int>(argv.size()), argv.data(), 2, p.line);
  return p;
}

TEST(OptionTable, EveryRowIsOneSpellingDocumentedInItsCommandsHelp) {
  std::set<std::string> names;
  // All names are gathered before any row is checked, so an alias may stand above or below the row
  // it refers to. insert gives false for a name already present, which is how a duplicate shows.
  for (const dt::OptionRow& row : rows()) EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
  for (const dt::OptionRow& row : rows()) {
    ASSERT_NE(row.set, nullptr) << row.name;
    // A row with no command bit would pass through all three help checks below without being
    // looked up anywhere.
    ASSERT_NE(row.commands & dt::kAllCommands, 0u) << row.name;
    // An alias only has to point at an existing row; its own spelling need not appear in the help.
    if (row.alias_of != nullptr) {
      EXPECT_EQ(names.count(row.alias_of), 1u) << row.name << " stands for a missing " << row.alias_of;
      continue;
    }
    // --help is the top level's: "depthcloud convert --help".
    const std::string name = row.name;
    if (name == "--help") {
      EXPECT_NE(std::string(dt::kMainHelp).find("convert --help"), std::string::npos);
      continue;
    }
    // These are separate tests rather than a chain, since a row shared by several commands must be
    // found in the help of each.
    if ((row.commands & dt::kConvertCommand) != 0) {
      EXPECT_NE(std::string(dt::kConvertHelp).find(name), std::string::npos) << name;
    }
    if ((row.commands & dt::kFuseCommand) != 0) {
      EXPECT_NE(std::string(dt::kFuseHelp).find(name), std::string::npos) << name;
    }
    if ((row.commands & dt::kViewCommand) != 0) {
      EXPECT_NE(std::string(dt::kViewHelp).find(name), std::string::npos) << name;
    }
  }
}

// Several cases sit just past a limit: 20000001 against 20000000, and 257 against 256. The value
// "-1" after --html-points shows that a leading dash does not stop an argument from being taken as
// a value, while a closing -o has nothing left to take.
TEST(OptionTable, RefusesWithOneLine) {
  struct Case {
    // Chooses between fuse and convert only, and the wording can differ by it: --html-points alone
    // asks for --html in convert, but for --html or --preview in fuse.
    bool fuse;
    std::vector<std::string> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {false,
       {"f.png", "-o", "c.ply", "--intrinsic", "k.yml"},
       "unknown option --intrinsic (did you mean --intrinsics?)"},
      {false,
       {"f.png", "-o", "c.ply", "--uncolourd", "drop"},
       "unknown option --uncolourd (did you mean --uncolored?)"},
      {false,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--voxel", "2"},
       "--voxel is an option of fuse, not of convert"},
      {true,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--format", "ply"},
       "--format is an option of convert, not of fuse"},
      {false,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--html-points", "5"},
       "--html-points goes with --html"},
      {true,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--html-points", "5"},
       "--html-points goes with --html or --preview"},
      {true,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--html", "p.html", "--html-points", "20000001"},
       "--html-points needs a count from 1 to 20000000, not '20000001'"},
      {false,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--html", "p.html", "--html-points", "-1"},
       "--html-points needs a count from 1 to 20000000, not '-1'"},
      {false, {"f.png", "-o", "c.ply", "--ascii=yes"}, "--ascii takes no value"},
      {false, {"f.png", "-o"}, "-o needs a value"},
      {false, {"f.png", "-o", "c.ply", "--fx", "1", "--cx", "1", "--fy", "1"}, "--fx, --cx, --fy and --cy go together"},
      {false,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--uncolored", "drop"},
       "--uncolored goes with --color"},
      {false,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--uncoloured", "drop"},
       "--uncoloured goes with --color"},
      {false,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--color", "c.png", "--uncolored", "some"},
       "--uncolored is keep or drop, not 'some'"},
      {true,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--voxel=-1"},
       "--voxel needs a positive size, not '-1'"},
      {true,
       {"f.png", "-o", "c.ply", "--intrinsics", "k.yml", "--threads", "257"},
       "--threads needs a count from 1 to 256"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.fuse, c.args);
    EXPECT_EQ(p.error, c.error) << c.args.back();
  }
}

TEST(OptionTable, ViewTakesItsOwnOptionsAndRefusesTheOthers) {
  // Options stand between the two clouds on purpose: inputs are collected in order wherever they
  // appear, and a short option may carry its value attached, as -oview.html does.
  const Parsed ok = parse(false, {"a.ply", "--html-points=5000", "b.pcd", "-oview.html", "-q"}, true);
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(ok.line.inputs, (std::vector<std::string>{"a.ply", "b.pcd"}));
  EXPECT_EQ(ok.line.output, "view.html");
  EXPECT_EQ(ok.line.html_points, 5000u);
  EXPECT_TRUE(ok.line.quiet);
  const std::vector<std::pair<std::vector<std::string>, const char*>> refused = {
      {{"a.ply", "-o", "p.html", "--ascii"}, "--ascii is an option of convert and fuse, not of view"},
      {{"a.ply", "-o", "p.html", "--intrinsics", "k.yml"},
       "--intrinsics is an option of convert and fuse, not of view"},
      {{"a.ply", "-o", "p.html", "--voxel", "2"}, "--voxel is an option of fuse, not of view"},
      {{"a.ply", "-o", "p.html", "--html-points", "0"}, "--html-points needs a count from 1 to 20000000, not '0'"},
      {{"a.ply", "-o", "p.html", "--html-points", "20000001"},
       "--html-points needs a count from 1 to 20000000, not '20000001'"},
      {{"a.ply", "-o", "p.html", "--html-points", "5k"}, "--html-points needs a count from 1 to 20000000, not '5k'"},
      {{"-o", "p.html"}, "no cloud given"},
      {{"a.ply"}, "no output given (-o PAGE.html)"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(parse(false, args, true).error, error) << args.back();
  // The expected number is built from the constant, so changing the default page points without
  // changing the help text fails here.
  EXPECT_NE(std::string(dt::kViewHelp).find("default " + std::to_string(depthcloud::page::kDefaultPagePoints)),
            std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so the usage line must
  // open the help.
  EXPECT_EQ(std::string(dt::kViewHelp).rfind("Usage: depthcloud view [OPTION]... CLOUD... -o PAGE.html\n", 0), 0u);
}

TEST(OptionTable, BothSpellingsOfUncoloredSetTheSameOption) {
  for (const char* spelling : {"--uncolored", "--uncoloured", "--uncolored=drop"}) {
    std::vector<std::string> args = {"f.png", "-oc.ply", "--intrinsics", "k.yml", "--color", "c.png", spelling};
    // Only a spelling without its own value gets "drop" as the next argument; --uncolored=drop
    // already carries it.
    if (std::string(spelling).find('=') == std::string::npos) args.push_back("drop");
    const Parsed p = parse(false, args);
    ASSERT_EQ(p.error, "") << spelling;
    // Stops here when the option was left unset, as the next line dereferences it.
    ASSERT_TRUE(p.line.uncoloured.has_value()) << spelling;
    EXPECT_EQ(*p.line.uncoloured, dt::UncolouredPoints::drop) << spelling;
    EXPECT_EQ(p.line.output, "c.ply");
  }
}

// Help is accepted with neither input nor output, and even with a value attached. Arguments are
// taken left to right, so in the last check --voxel is refused for convert before -h is reached.
TEST(OptionTable, HelpNeedsNoCompleteLineButComesInTurn) {
  const Parsed help = parse(true, {"--help=x"});
  EXPECT_EQ(help.error, "");
  EXPECT_TRUE(help.line.help);
  EXPECT_EQ(parse(false, {"--voxel", "2", "-h"}).error, "--voxel is an option of fuse, not of convert");
}

}  // namespace
