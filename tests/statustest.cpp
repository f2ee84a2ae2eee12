// --status: the rebuild's walk, comparing where it would pack; it writes nothing.
#include <gtest/gtest.h>

#include "cli.h"
#include "format/layout.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using fixtures::readfile;

// Exit code and text stay together because a run that fails on one member still prints the lines
// and the count for the others.
struct statusrun {
  int exitcode;
  std::string output;
};

// Runs the command in-process through cli::run, with "velkor" in the place of the program's name.
// The file system is a parameter so that a test can pass a fault-injecting one.
statusrun status(platform::filesystem& fs, const fs::path& archive, const fs::path& base) {
  std::ostringstream out;
  const int exitcode = cli::run({"velkor", "--status", archive.string(), base.string()}, fs, out);
  return {exitcode, out.str()};
}

statusrun status(const fs::path& archive, const fs::path& base) {
  return status(platform::realfilesystem(), archive, base);
}

// Unpacks as a user does, so that compressed members hold their stored bytes
// and nested archives have their "_folder".
void unpackwithtool(const fs::path& archive, const fs::path& base) {
  std::ostringstream out;
  // A fatal assertion leaves only this helper, so after a failed unpack the calling test carries
  // on into its own checks.
  ASSERT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()},
                     platform::realfilesystem(), out),
            cli::exitdone)
      << out.str();
}

std::string path(const fs::path& p) { return p.string(); }

TEST(Status, EachKindOfLineInTheRebuildsOrderAndTheCount) {
  // Of these five records, "same" and "kept" are left alone and make up the 2 unchanged in the
  // last line.
  packcase c({{"f", {{"same", "unchanged"}, {"edited", "12345"}, {"grown", "abc"}}},
              {"g", {{"gone", "old"}, {"kept", "kept"}}}});
  fixtures::writefile(c.member("f", "edited"), std::string("54321"));  // same size, other bytes
  // Six bytes against the three packed, so here the length differs too.
  fixtures::writefile(c.member("f", "grown"), std::string("abcdef"));
  fs::remove(c.member("g", "gone"));
  fixtures::writefile(c.member("g", "new"), std::string("not listed"));
  // Neither "h" nor "deep" has a folder in the archive. The file two levels down still gets a
  // line, while the folders themselves get none and are not counted.
  fs::create_directories(c.unpacked / "h" / "deep");
  fixtures::writefile(c.unpacked / "h" / "deep" / "x", std::string("no record"));
  // Both pictures are taken after the edits above, so the comparisons at the end see only what the
  // status run itself did.
  const auto archive = readfile(c.archive);
  const auto tree = snapshot(c.dir.root());

  const auto result = status(c.archive, c.unpacked);
  EXPECT_EQ(result.exitcode, 0);
  // Lines follow the archive's folders. Within "g" the missing record comes before the file no
  // record lists, and the folder unknown to the archive comes last.
  EXPECT_EQ(result.output, "changed " + c.member("f", "edited") + "\n" + "changed " +
                               c.member("f", "grown") + "\n" + "missing " + c.member("g", "gone") +
                               "\n" + "not packed " + c.member("g", "new") + "\n" + "not packed " +
                               path(c.unpacked / "h" / "deep" / "x") + "\n" +
                               "2 changed, 1 missing, 2 not packed, 2 unchanged\n");
  EXPECT_EQ(snapshot(c.dir.root()), tree);
  EXPECT_EQ(readfile(c.archive), archive);
}

TEST(Status, RoundTripOfAGameShapedArchiveSaysNothingChanged) {
  // Flagged compressed members hold their stored bytes once unpacked: the
  // rebuild keeps their records, and --status calls them unchanged.
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "data";
  fixtures::writefile(archive, fixtures::buildarchive(
                                   {{".", {{"top.txt", "top"}}}, {"models", {{"a.bin", "aaaa"}}}},
                                   fixtures::shape::game));
  unpackwithtool(archive, base);
  EXPECT_EQ(status(archive, base).output, "0 changed, 0 missing, 0 not packed, 2 unchanged\n");

  // Written whole with its new content, as README asks: another length.
  fixtures::writefile(base / "models" / "a.bin", std::string("aaaa"));
  const auto result = status(archive, base);
  EXPECT_EQ(result.exitcode, 0);
  // The file now holds the very text the fixture was given, yet it counts as changed, because the
  // comparison is with the stored bytes. The 1 unchanged is top.txt.
  EXPECT_EQ(result.output, "changed " + path(base / "models" / "a.bin") + "\n" +
                               "1 changed, 0 missing, 0 not packed, 1 unchanged\n");
}

// Member contents are strings in the fixtures, so a whole archive is turned into one to be nested.
// Building from the iterator pair keeps zero bytes, where a C string would end at the first.
std::string asmember(const std::vector<fixtures::folder>& folders) {
  const auto bytes = fixtures::buildarchive(folders);
  return {bytes.begin(), bytes.end()};
}

TEST(Status, NestedArchiveIsReportedInnermostFirstUnderItsFolder) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "data";
  const std::string inner = asmember({{"in", {{"a", "inner a"}, {"b", "inner b"}}}});
  fixtures::writefile(archive,
                      fixtures::buildarchive({{"f", {{"inner.par", inner}, {"after", "after"}}}}));
  unpackwithtool(archive, base);
  const fs::path nested = base / "f" / "inner.par_folder";
  // Four, not three: "a" and "b" inside, then "after" and inner.par itself, which is also a member
  // of the enclosing archive.
  EXPECT_EQ(status(archive, base).output, "0 changed, 0 missing, 0 not packed, 4 unchanged\n");

  // Only the files under the nested folder are touched. The test never writes inner.par, so its
  // "changed" line below comes from what happened inside it.
  fixtures::writefile(nested / "in" / "a", std::string("edited inside"));
  fs::remove(nested / "in" / "b");
  fixtures::writefile(nested / "in" / "c", std::string("new inside"));
  const auto result = status(archive, base);
  EXPECT_EQ(result.exitcode, 0);
  // The nested archive's own lines first, then its member in the enclosing
  // archive, which the rebuild packs anew since a member inside it changed.
  EXPECT_EQ(result.output, "changed " + path(nested / "in" / "a") + "\n" + "missing " +
                               path(nested / "in" / "b") + "\n" + "not packed " +
                               path(nested / "in" / "c") + "\n" + "changed " +
                               path(base / "f" / "inner.par") + "\n" +
                               "2 changed, 1 missing, 1 not packed, 1 unchanged\n");
}

// The archive with its members moved to multiples of `step` from the start
// of its data, `gap` bytes of filler after each: as another tool may lay one
// out.
std::vector<std::uint8_t> laidoutat(const std::vector<std::uint8_t>& archive, std::uint32_t step,
                                    std::uint32_t gap) {
  const std::uint32_t files = fixtures::field(archive, format::numberoffilesat);
  const std::uint32_t filesoffset = fixtures::field(archive, format::filesoffsetat);
  const auto dataoffset =
      static_cast<std::size_t>(format::roundup(filesoffset + std::uint64_t{32} * files));
  std::vector<std::uint8_t> out(archive.begin(),
                                archive.begin() + static_cast<std::ptrdiff_t>(dataoffset));
  for (std::uint32_t file = 0; file < files; ++file) {
    const std::string data = fixtures::storeddata(archive, file);
    out.resize((out.size() - dataoffset + step - 1) / step * step + dataoffset, 0xEE);
    fixtures::putfield(out, filesoffset + 32 * file + format::dataoffsetat,
                       static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + gap, 0xEE);
  }
  return out;
}

// A nested archive is changed exactly when the rebuild packs other bytes for
// it: one laid out otherwise is rebuilt anew even with nothing edited inside.
TEST(Status, NestedArchiveOfAnotherLayoutIsChangedAsTheRebuildChangesIt) {
  const struct {
    const char* what;
    std::uint32_t step;
    std::uint32_t gap;
    bool edited;
  } cases[] = {
      {"as velkor lays it out", format::alignment, 0, false},
      {"as velkor lays it out, edited", format::alignment, 0, true},
      {"at 16 bytes with gaps", 16, 5, false},
      {"at 16 bytes with gaps, edited", 16, 5, true},
      {"at 4096 bytes with gaps", 4096, 100, false},
      {"at 4096 bytes with gaps, edited", 4096, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    const auto velkors =
        fixtures::buildarchive({{"in", {{"a", "inner a"}, {"b", std::string(3000, 'b')}}}});
    const auto inner = c.step == format::alignment ? velkors : laidoutat(velkors, c.step, c.gap);
    fixtures::writefile(
        archive,
        fixtures::buildarchive(
            {{"f", {{"inner.par", std::string(inner.begin(), inner.end())}, {"after", "after"}}}}));
    unpackwithtool(archive, base);
    if (c.edited) {
      fixtures::writefile(base / "f" / "inner.par_folder" / "in" / "a", std::string("edit"));
    }
    const std::string innerpath = path(base / "f" / "inner.par");
    const std::string said = status(archive, base).output;
    const auto before = readfile(archive);
    ASSERT_EQ(repack(platform::realfilesystem(), archive, base, "nodel"), "");
    const bool repacked =
        fixtures::memberdata(before, 0) != fixtures::memberdata(readfile(archive), 0);
    EXPECT_EQ(said.find("changed " + innerpath + "\n") != std::string::npos, repacked) << said;
    EXPECT_EQ(repacked, c.edited || c.step != format::alignment);
    EXPECT_EQ(status(archive, base).output, "0 changed, 0 missing, 0 not packed, 4 unchanged\n");
  }
}

// Folder "a" holds w and x, folder "b" holds y and is widened to cover x
// too: the rebuild packs x's record from b/x, its last visit, and an edit
// at a/x alone reaches no record.
TEST(Status, RecordTwoFoldersListSaysWhatItsLastVisitPacks) {
  const struct {
    const char* what;
    const char* ina;                 // a/x in the tree, or none
    const char* inb;                 // b/x in the tree, or none
    std::vector<std::string> lines;  // "kind folder", in order
    std::string count;
  } cases[] = {
      {"edited first, unchanged last",
       "edit",
       "old x",
       {"not packed a"},
       "0 changed, 0 missing, 1 not packed, 3 unchanged"},
      {"edited alike at both",
       "edit",
       "edit",
       {"changed b"},
       "1 changed, 0 missing, 0 not packed, 3 unchanged"},
      {"edited last only",
       "old x",
       "edit",
       {"changed b"},
       "1 changed, 0 missing, 0 not packed, 3 unchanged"},
      {"edited first, last missing",
       "edit",
       nullptr,
       {"not packed a", "missing b"},
       "0 changed, 1 missing, 1 not packed, 2 unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    packcase p({{"a", {{"w", "w"}, {"x", "old x"}}}, {"b", {{"y", "y"}}}});
    auto archive = readfile(p.archive);
    const std::uint32_t folderb = fixtures::field(archive, format::foldersoffsetat) + 32;
    fixtures::putfield(archive, folderb + format::localindexat, 1);
    fixtures::putfield(archive, folderb + format::localcountat, 2);
    fixtures::writefile(p.archive, archive);
    fixtures::writefile(p.member("a", "x"), std::string(c.ina));
    if (c.inb != nullptr) fixtures::writefile(p.member("b", "x"), std::string(c.inb));

    std::string expected;
    for (const std::string& line : c.lines) {
      const auto space = line.rfind(' ');
      expected += line.substr(0, space + 1) + p.member(line.substr(space + 1), "x") + "\n";
    }
    EXPECT_EQ(status(p.archive, p.unpacked).output, expected + c.count + "\n");
  }
}

// --status judges what lies inside the base folder once links are
// resolved, each file by the archive whose folder it lies in, as the rebuild
// sees them: a link out of the base folder, or out of a nested archive's
// folder back into its parent's, lists nothing.
TEST(Status, ListsOnlyWhatLiesInsideTheFoldersItJudges) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "data";
  const std::string inner = asmember({{"in", {{"a", "inner a"}}}});
  fixtures::writefile(archive, fixtures::buildarchive({{"f", {{"inner.par", inner}, {"b", "b"}}}}));
  unpackwithtool(archive, base);
  fs::create_directories(dir.root() / "elsewhere");
  fixtures::writefile(dir.root() / "elsewhere" / "file", std::string("not the tree's"));
  std::error_code made;
  fs::create_directory_symlink(dir.root() / "elsewhere", base / "out", made);
  if (made) GTEST_SKIP() << "no folder links here: " << made.message();
  fs::create_directory_symlink(base, base / "f" / "inner.par_folder" / "back", made);
  fs::create_directory_symlink(base / "f", base / "alias", made);
  // What a rebuild makes and removes beside a nested archive is its own.
  fixtures::writefile(base / "f" / "inner.par_temp", std::string("left by a cut-off run"));

  EXPECT_EQ(status(archive, base).output, "0 changed, 0 missing, 0 not packed, 3 unchanged\n");
}

// The archive's own files inside the base folder, as when the base folder
// is the archive's own folder: the archive is no unpacked file, and a member
// at the temporary archive's path is refused by the rebuild, with its line.
TEST(Status, TheArchiveAndItsTemporaryArchiveAsTheRebuildSeesThem) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  fixtures::writefile(archive, fixtures::buildarchive({{".", {{"m", "member"}}}}));
  fixtures::writefile(dir.root() / "m", std::string("member"));
  EXPECT_EQ(status(archive, dir.root()).output,
            "0 changed, 0 missing, 0 not packed, 1 unchanged\n");

  fixtures::writefile(archive,
                      fixtures::buildarchive({{".", {{"m", "member"}, {"data.par_temp", "t"}}}}));
  const auto refused = status(archive, dir.root());
  EXPECT_EQ(refused.exitcode, 1);
  EXPECT_EQ(refused.output, "Error in reading a file: " + path(dir.root() / ".") +
                                std::string(1, platform::separator) + "data.par_temp \n" +
                                "0 changed, 0 missing, 0 not packed, 1 unchanged\n");
}

TEST(Status, FailuresGetTheRebuildsLineAndExitOne) {
  packcase c({{"f", {{"a", "a"}, {"b", "bb"}}}});
  const std::string nowhere = path(c.dir.root() / "nowhere");
  EXPECT_EQ(status(nowhere, c.unpacked).output,
            "Problem! File or folder not exists: " + nowhere + ", " + path(c.unpacked) + " \n");
  EXPECT_EQ(status(nowhere, c.unpacked).exitcode, 1);

  // A member that cannot be read: the others are still compared.
  faultinjection faulty(platform::realfilesystem(),
                        failwhere([&](std::string_view op, const std::string& where) {
                          return op == "openstatus" && where == c.member("f", "a");
                        }));
  const auto unreadable = status(faulty, c.archive, c.unpacked);
  EXPECT_EQ(unreadable.exitcode, 1);
  EXPECT_EQ(unreadable.output, "Error in reading a file: " + c.member("f", "a") + " \n" +
                                   "0 changed, 0 missing, 0 not packed, 1 unchanged\n");

  // One that cannot even be looked up (a FIFO under Wine) has one line too,
  // not a second as a file no record names.
  faultinjection unlooked(platform::realfilesystem(),
                          failwhere([&](std::string_view op, const std::string& where) {
                            return (op == "openstatus" || op == "status") &&
                                   where == c.member("f", "a");
                          }));
  EXPECT_EQ(status(unlooked, c.archive, c.unpacked).output,
            "Error in reading a file: " + c.member("f", "a") + " \n" +
                "0 changed, 0 missing, 0 not packed, 1 unchanged\n");

  fixtures::writefile(c.archive, std::string("not an archive at all"));
  const auto damaged = status(c.archive, c.unpacked);
  EXPECT_EQ(damaged.exitcode, 1);
  EXPECT_EQ(damaged.output, "Problem! Damaged archive: " + path(c.archive) + " \n");
}

}  // namespace
}  // namespace velkor::testing
