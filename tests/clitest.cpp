// Drives the built tool as a user would and checks its exact output and exit status.
#include <gtest/gtest.h>

#include "cli.h"
#include "cli/run.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using fixtures::memberdata;
using fixtures::readfile;

// What the tests expect with no arguments (exit 0) and with a lone data.par (exit 2). The text is
// compared whole, down to each line break, so a change of wording in the tool has to be made here
// as well. Lines end in "\n" here; lines() turns that into what the pipe carries on Windows.
const std::string usage =
    "Tool for repack of .par files (Binary Domain).\n"
    "Made by: Torvane (https://torvane.example)\n"
    "Use: velkor path\\file.par basepath del (del command will erase unpacked data, to not "
    "delete files use nodel)\n"
    "Example: velkor C:\\binarydomain\\data.par C:\\binarydomain del\n"
    "basepath is the folder the archive was unpacked into (--unpack makes one), never the game "
    "folder itself.\n";

// Follows `usage` in the output of a help option or of a misused option form, and is never
// expected by itself. A call that merely lacks a base folder, such as data.par alone, gets `usage`
// without it.
const std::string otherforms =
    "Unpack: velkor --unpack path\\file.par basepath (writes every member into basepath, as the "
    "rebuild reads them)\n"
    "List: velkor --list path\\file.par\n"
    "Status: velkor --status path\\file.par basepath (shows what a rebuild would take from "
    "basepath, writes nothing)\n"
    "Archive alone (dropped on velkor): velkor path\\file.par (unpacks it into "
    "path\\file.par_folder; with that folder beside it, shows the status instead)\n"
    "Folder alone (dropped on velkor): velkor path\\file.par_folder (rebuilds path\\file.par "
    "from it, as with nodel)\n"
    "Apply: velkor --apply path\\file.par modfolder [modfolder...] (takes each member a mod "
    "folder holds from the last one, keeps the original as file.par.orig)\n"
    "Dry run: velkor --apply --dry-run path\\file.par modfolder [modfolder...] (shows what an "
    "apply would take, writes nothing)\n"
    "Restore: velkor --restore path\\file.par (puts file.par.orig back)\n";

// These calls may run side by side because each one ends in a printed text: help, version or
// usage. A call that reaches an archive does not belong in this table, since the runs overlap in
// no fixed order.
TEST(Cli, UsageAndQuestions) {
  struct {
    std::vector<std::string> arguments;
    int exitcode;
    std::string output;
  } cases[] = {
      {{}, 0, usage},
      {{"-h"}, 0, usage + otherforms},
      {{"--help"}, 0, usage + otherforms},
      {{"/?"}, 0, usage + otherforms},
      {{"--version"}, 0, "velkor " VELKOR_VERSION "\n"},
      {{"data.par"}, 2, usage},
      // The other forms take exactly their arguments; a call that misses
      // shows them, so that the user sees the form they were reaching for.
      {{"--unpack"}, 2, usage + otherforms},
      {{"--unpack", "data.par"}, 2, usage + otherforms},
      {{"--unpack", "data.par", "data", "del"}, 2, usage + otherforms},
      {{"--list"}, 2, usage + otherforms},
      {{"--list", "data.par", "data"}, 2, usage + otherforms},
      {{"--list", "data.par", "data", "more"}, 2, usage + otherforms},
      {{"--status"}, 2, usage + otherforms},
      {{"--status", "data.par"}, 2, usage + otherforms},
      {{"--status", "data.par", "data", "nodel"}, 2, usage + otherforms},
      {{"--apply"}, 2, usage + otherforms},
      {{"--apply", "data.par"}, 2, usage + otherforms},
      {{"--apply", "--dry-run", "data.par"}, 2, usage + otherforms},
      {{"--restore"}, 2, usage + otherforms},
      {{"--restore", "data.par", "mod"}, 2, usage + otherforms},
  };
  // Only the argument lists go to the runs. Results come back in the order of the calls, so index
  // k ties a result to its case again.
  std::vector<std::vector<std::string>> calls;
  for (const auto& c : cases) calls.push_back(c.arguments);
  const std::vector<programresult> results = velkorsidebyside(calls);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(results[k].exitcode, cases[k].exitcode) << cases[k].arguments.size();
    EXPECT_EQ(results[k].output, lines(cases[k].output));
  }
}

// A first argument like an option that is none, or an option given more
// than it takes, is a slip: never a rebuild of a file so named.
TEST(Cli, SlipsOnTheCommandLineGetTheOtherForms) {
  // The first row shows the danger: three arguments have the shape of a rebuild, so "--Unpack"
  // could pass for the archive, "data.par" for the base folder and "data" for the third word. The
  // rows in other letter case hold the tool to the exact spelling of its options.
  const std::vector<std::string> slips[] = {
      {"--Unpack", "data.par", "data"},
      {"-unpack", "data.par", "data"},
      {"--LIST", "data.par"},
      {"-x"},
      {"-"},
      {"--help", "extra"},
      {"-h", "extra"},
      {"/?", "extra"},
      {"--version", "extra"},
      {"--version", "data.par", "data", "del"},
  };
  const std::vector<programresult> results = velkorsidebyside({std::begin(slips), std::end(slips)});
  for (std::size_t k = 0; k < results.size(); ++k) {
    EXPECT_EQ(results[k].exitcode, 2) << slips[k][0];
    EXPECT_EQ(results[k].output, lines(usage + otherforms)) << slips[k][0];
  }
}

// A folder where the archive goes, a file where its folder goes, or both:
// one line says which, and nothing is done.
TEST(Cli, FolderAsArchiveOrFileAsBaseSaysWhich) {
  // The member is edited so that a rebuild that went ahead by mistake would have something to
  // pack, and with del something to erase. Either would show in the snapshot at the end.
  packcase c({{"f", {{"a", "a"}}}});
  fixtures::writefile(c.member("f", "a"), std::string("edited"));
  const std::string archive = c.archive.string();
  const std::string base = c.unpacked.string();
  const struct {
    std::string archive, base, line;
  } cases[] = {
      {base, archive, "Problem! Archive and base folder swapped: " + base + ", " + archive},
      {base, base, "Problem! Archive is a folder: " + base},
      {archive, archive, "Problem! Base folder is a file: " + archive},
  };
  const auto before = snapshot(c.dir.root());
  for (const auto& m : cases) {
    // Both forms must give the same line, so the three cases make six runs. The rebuild is given
    // del, the word that could do the most harm if the check came too late.
    for (const bool status : {false, true}) {
      std::vector<std::string> arguments = {m.archive, m.base, "del"};
      if (status) arguments = {"--status", m.archive, m.base};
      const auto result = velkor(arguments);
      EXPECT_EQ(result.exitcode, 1) << m.line;
      // A problem line ends in a space before its line break; the space is part of the exact
      // output.
      EXPECT_EQ(result.output, lines(m.line + " \n"));
    }
  }
  // One snapshot from before the loop serves all six runs, as none of them may change anything
  // under the scratch folder.
  EXPECT_EQ(snapshot(c.dir.root()), before);
}

TEST(Cli, MissingArchiveOrFolderIsOneLineAndTouchesNothing) {
  packcase c({{"f", {{"a", "a"}}}});
  const std::string nowhere = (c.dir.root() / "nowhere").string();
  // The archive is missing, then the folder, then both. The line is the same each time and names
  // both paths, so it does not tell which one is absent.
  struct {
    std::string archive, base;
  } cases[] = {{nowhere, c.unpacked.string()}, {c.archive.string(), nowhere}, {nowhere, nowhere}};
  const auto old = readfile(c.archive);
  for (const auto& m : cases) {
    const auto result = velkor({m.archive, m.base, "del"});
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(result.output,
              lines("Problem! File or folder not exists: " + m.archive + ", " + m.base + " \n"));
  }
  // The runs were given del, so the member still being there shows that nothing was erased before
  // the inputs were checked.
  EXPECT_EQ(readfile(c.archive), old);
  EXPECT_TRUE(fs::exists(c.member("f", "a")));
}

// Runs the tool's code inside the test process, because the failing file system is an object
// handed to cli::run and could not reach a separately started program.
TEST(Cli, FailedLookupOfArchiveOrFolderIsNotTakenAsMissing) {
  for (const char* operation : {"status", "exists"}) {
    packcase c({{"f", {{"a", "a"}}}});
    const auto old = readfile(c.archive);
    // Strikes every call of the named operation and lets the others through to the real file
    // system.
    faultinjection faulty(
        platform::realfilesystem(),
        failwhere([&](std::string_view op, const std::string&) { return op == operation; }));
    std::ostringstream out;
    // The program name comes first, as in a real argument list; velkor() adds it for the tests
    // that start a process.
    const std::vector<std::string> arguments = {"velkor", c.archive.string(), c.unpacked.string(),
                                                "del"};
    EXPECT_EQ(cli::run(arguments, faulty, out), cli::exitproblem);
    // The failing operation decides which path is blamed: a failed "status" is expected to name
    // the archive, a failed "exists" the base folder.
    const fs::path failed = std::string(operation) == "status" ? c.archive : c.unpacked;
    // The text is compared without lines(), since a string stream does not turn "\n" into "\r\n"
    // on Windows.
    EXPECT_EQ(out.str(), "Error in reading a file: " + failed.string() + " \n");
    EXPECT_EQ(readfile(c.archive), old);
    EXPECT_TRUE(fs::exists(c.member("f", "a")));
  }
}

TEST(Cli, ArchiveNamedLikeAnOptionIsReachedThroughItsFolder) {
  scratch dir;
  const std::vector<fixtures::folder> folders = {{"f", {{"a", "old"}}}};
  fixtures::writefile(dir.root() / "--list", fixtures::buildarchive(folders));
  // The folder holds "new" where the archive holds "old", so finding "new" in the archive
  // afterwards proves that a rebuild ran and not a listing.
  fixtures::unpack({{"f", {{"a", "new"}}}}, dir.root() / "data");
  // Only a first argument that is exactly "--list" is the option.
  const std::string archive = (dir.root() / "--list").string();
  const auto result = velkor({archive, (dir.root() / "data").string(), "nodel"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(memberdata(readfile(dir.root() / "--list"), 0), "new");
}

TEST(Cli, ListAndUnpackGiveTheRebuildsLineForAMissingArchive) {
  scratch dir;
  const std::string nowhere = (dir.root() / "nowhere.par").string();
  const std::string base = (dir.root() / "out").string();
  // Both forms name the archive alone, even though --unpack is also given a folder. That sets this
  // line apart from the rebuild's, which names both paths.
  for (const auto& arguments : {std::vector<std::string>{"--list", nowhere},
                                std::vector<std::string>{"--unpack", nowhere, base}}) {
    const auto result = velkor(arguments);
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(result.output, lines("Problem! File not exists: " + nowhere + " \n"));
  }
  // A missing archive must be noticed before the output folder is made, or a failed unpack would
  // leave an empty folder behind.
  EXPECT_FALSE(fs::exists(base));
}

TEST(Cli, CleanRunPrintsNothingAndExitsZero) {
  packcase c({{"f", {{"a", "a"}}}});
  fixtures::writefile(c.member("f", "a"), std::string("edited"));
  // Words after the third argument are accepted and change nothing: the run still exits 0 and del
  // still takes effect.
  const auto result = velkor({c.archive.string(), c.unpacked.string(), "del", "ignored", "too"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(memberdata(readfile(c.archive), 0), "edited");
  EXPECT_FALSE(fs::exists(c.member("f", "a")));
}

TEST(Cli, StatusPrintsItsLinesAndExitsZeroWhateverItFound) {
  // Together with the two writes below, this gives one member of each kind but missing: a is
  // changed, b is unchanged and new is not in the archive. The totals are therefore 1, 0, 1 and 1,
  // and b is counted without a line of its own.
  packcase c({{"f", {{"a", "a"}, {"b", "b"}}}});
  fixtures::writefile(c.member("f", "a"), std::string("edited"));
  fixtures::writefile(c.member("f", "new"), std::string("new"));
  const auto result = velkor({"--status", c.archive.string(), c.unpacked.string()});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output,
            lines("changed " + c.member("f", "a") + "\n" + "not packed " + c.member("f", "new") +
                  "\n" + "1 changed, 0 missing, 1 not packed, 1 unchanged\n"));
}

TEST(Cli, TwoArgumentsKeepEverything) {
  packcase c({{"f", {{"a", "a"}}}});
  // Without a third word the run behaves as with nodel: the unpacked member stays.
  const auto result = velkor({c.archive.string(), c.unpacked.string()});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(fs::exists(c.member("f", "a")));
}

TEST(Cli, AnyProblemLineMeansExitOne) {
  packcase c({{"f", {{"gone", "old"}}}});
  // The archive still lists the member while its file is gone, which is a problem to report. The
  // one printed line is enough to make the exit status 1.
  fs::remove(c.member("f", "gone"));
  const auto result = velkor({c.archive.string(), c.unpacked.string(), "nodel"});
  EXPECT_EQ(result.exitcode, 1);
  EXPECT_EQ(result.output, lines("Problem! File not exists: " + c.member("f", "gone") + " \n"));
}

TEST(Cli, ArgumentsReachTheToolAsTheyStand) {
  // Both paths come back in the line about missing inputs, byte for byte but
  // for a control character, which is printed as text.
  const std::vector<std::pair<std::string, std::string>> arguments = {
      {"", ""},
      {"with space", "with space"},
      {"quote\"inside", "quote\"inside"},
      {"trailing\\", "trailing\\"},
      {"two\\\\\"quoted", "two\\\\\"quoted"},
      {"tab\there", "tab\\x09here"},
      {"\"", "\""},
  };
  // Each run takes two neighbouring entries, so seven entries make six runs, and all but the first
  // and last are tried both as archive and as base folder. The first half of an entry is what is
  // passed, the second what must be printed: they differ only for the tab, which comes out as the
  // four characters \x09.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    const auto result = velkor({arguments[i].first, arguments[i + 1].first, "nodel"});
    EXPECT_EQ(result.exitcode, 1) << i;
    EXPECT_EQ(result.output, lines("Problem! File or folder not exists: " + arguments[i].second +
                                   ", " + arguments[i + 1].second + " \n"))
        << i;
  }
}

TEST(Cli, ControlCharactersInNamesArePrintedAsText) {
  // An archive's names reach the terminal in the lines about its members: an
  // escape sequence there would recolour or rewrite the user's screen.
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "data";
  const std::vector<fixtures::folder> folders = {
      {"f", {{"\x1b]0;owned\x07\x1b[2J", "old"}, {"del\x7f\r", "old"}}}};
  fixtures::writefile(archive, fixtures::buildarchive(folders));
  // The member folder exists but is empty, so both names are looked for, not found and printed.
  fs::create_directories(base / "f");
  const std::string folder = (base / "f").string() + platform::separator;

  const auto result = velkor({archive.string(), base.string(), "nodel"});

  EXPECT_EQ(result.exitcode, 1);
  // Each control character becomes a backslash, an x and two upper-case hex digits: byte 0x1b
  // prints as \x1B and the carriage return as \x0D. Printable characters between them, such as
  // "]0;owned", stay as they are.
  EXPECT_EQ(result.output,
            lines("Problem! File not exists: " + folder + "\\x1B]0;owned\\x07\\x1B[2J \n" +
                  "Problem! File not exists: " + folder + "del\\x7F\\x0D \n"));
  EXPECT_EQ(readfile(archive), fixtures::buildarchive(folders));
}

// A reader that is gone (`| head -1`, a pager quit early) fails every write
// to the output: the run still does all its work and ends as it would have.
TEST(Cli, OutputWithNoReaderStopsNothing) {
  // The missing member comes first, so its line fails to print while the edited member behind it
  // is still to be packed. A run that gave up on that failed write would leave the edit out.
  packcase c({{"f", {{"gone", "old"}, {"a", "a"}}}});
  fs::remove(c.member("f", "gone"));
  fixtures::writefile(c.member("f", "a"), std::string("edited"));
  // The first line is printed while the new archive is being written.
  const auto result =
      runwithoutreader({VELKOR_BINARY, c.archive.string(), c.unpacked.string(), "del"});
  // The 1 comes from the missing member, not from the lost output; the calls further down show
  // that lost output alone leaves the status unchanged.
  EXPECT_EQ(result.exitcode, 1);
  // The missing member keeps its old bytes in the new archive, while the edited one is replaced.
  EXPECT_EQ(readfile(c.archive),
            fixtures::buildarchive({{"f", {{"gone", "old"}, {"a", "edited"}}}}));
  EXPECT_FALSE(fs::exists(c.archive.string() + "_temp"));
  EXPECT_FALSE(fs::exists(c.member("f", "a")));

  const struct {
    std::vector<std::string> arguments;
    int exitcode;
  } calls[] = {
      {{VELKOR_BINARY}, 0}, {{VELKOR_BINARY, "--version"}, 0}, {{VELKOR_BINARY, "data.par"}, 2}};
  for (const auto& call : calls) {
    EXPECT_EQ(runwithoutreader(call.arguments).exitcode, call.exitcode) << call.arguments.size();
  }
}

// Turns a built archive into the content of a member, which fixtures hold as a string. Copying by
// iterators keeps zero bytes, at which a C string would end.
std::string asmember(const std::vector<fixtures::folder>& folders) {
  const auto bytes = fixtures::buildarchive(folders);
  return {bytes.begin(), bytes.end()};
}

// Long names, so that a few levels of nesting take the deepest paths well past
// 260 characters.
std::string chainfolder(int level) {
  // With a one-digit level this name has 38 characters, and the nested archive's folder below it
  // has 50. With separators each level adds 90, so four levels put the leaf 408 characters below
  // the base folder.
  return "folder_with_a_rather_long_name_level_" + std::to_string(level);
}
std::string chainarchive(int level) {
  return "archive_with_a_rather_long_name_level_" + std::to_string(level) + ".par";
}

// Level `level` of archives nested `depth` deep: a note, and the next archive
// down, or at the bottom a leaf.
std::vector<fixtures::folder> chainlevel(int level, int depth, const std::string& leaf) {
  // The recursion ends only where level equals depth, so level must not start above depth. With
  // depth 4, levels 0 to 4 give five archives, the outermost being data.par itself.
  fixtures::folder f{chainfolder(level), {{"note.txt", "note " + std::to_string(level)}}};
  if (level == depth) {
    f.files.push_back({"leaf.txt", leaf});
  } else {
    f.files.push_back({chainarchive(level), asmember(chainlevel(level + 1, depth, leaf))});
  }
  return {f};
}

TEST(Cli, DeepNestedTreeIsRebuiltAndRemovedWithDel) {
  constexpr int depth = 4;
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "data";
  fixtures::writefile(archive, fixtures::buildarchive(chainlevel(0, depth, "old leaf")));
  fs::path levelbase = base;
  for (int level = 0; level <= depth; ++level) {
    fixtures::unpack(chainlevel(level, depth, "old leaf"), levelbase);
    // A nested archive's members lie beside it in a folder named after it plus "_folder". The
    // bottom level holds no further archive, so levelbase stays there for the leaf path below.
    if (level < depth)
      levelbase = levelbase / chainfolder(level) / (chainarchive(level) + "_folder");
  }
  const fs::path leaf = levelbase / chainfolder(depth) / "leaf.txt";
  // Stops the test if shorter names or less nesting ever brought the path back within 260
  // characters, where it would pass without testing long paths.
  ASSERT_GT(leaf.string().size(), 260u);
  // This is the only edit, at the very bottom, so it reaches data.par only if every nested archive
  // on the way up is rebuilt too.
  fixtures::writefile(leaf, std::string("the new leaf, edited at the bottom of the tree"));

  const auto result = velkor({archive.string(), base.string(), "del"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  // Every level laid out exactly as the fixture builder lays out the edited
  // tree: the same bytes on every platform.
  EXPECT_EQ(fixtures::readfile(archive),
            fixtures::buildarchive(
                chainlevel(0, depth, "the new leaf, edited at the bottom of the tree")));
  // With del the tree is removed down to the base folder, which itself stays, empty.
  EXPECT_TRUE(fs::exists(base));
  EXPECT_TRUE(fs::is_empty(base));
}

}  // namespace
}  // namespace velkor::testing
