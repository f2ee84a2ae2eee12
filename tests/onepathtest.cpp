// One path given alone, as dropping an archive or its folder on the program
// gives it: the full path, here as the tool is run by a drop. check.sh runs
// these under Wine too, under a Western, a Cyrillic and a Japanese code page.
#include <gtest/gtest.h>

#include "cli.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using fixtures::readfile;
using fixtures::writefile;

const std::vector<fixtures::folder> original = {{"f", {{"a", "old a"}, {"b", "b"}}}};
const std::vector<fixtures::folder> edited = {{"f", {{"a", "edited a"}, {"b", "b"}}}};

// The names the users have: plain, and in the scripts of the three
// code pages the Windows tests run under, with a space.
struct naming {
  std::string folder;
  std::string archive;
};
const naming namings[] = {
    {"game", "data.par"},
    {"моды data", "копия.par"},
    {"ゲーム data", "データ.par"},
};

// An archive in a folder of its own and, when asked for, its folder beside
// it with one member edited and one file the archive does not list.
struct laidout {
  scratch dir;
  fs::path top, archive, tree;
  explicit laidout(const naming& n, bool unpacked)
      : top(dir.root() / frombytes(n.folder)),
        archive(top / frombytes(n.archive)),
        tree(top / frombytes(n.archive + "_folder")) {
    fs::create_directories(top);
    writefile(archive, fixtures::buildarchive(original));
    if (!unpacked) return;
    fixtures::unpack(edited, tree);
    writefile(tree / "f" / "new", std::string("new"));
  }
};

TEST(OnePath, PathsAreFullAsADropGivesThem) {
  laidout c(namings[0], false);
#ifdef _WIN32
  // A drive, a colon and a backslash: Explorer hands over nothing shorter.
  const std::string archive = utf8(c.archive);
  ASSERT_GE(archive.size(), 3u);
  EXPECT_EQ(archive.substr(1, 2), ":\\") << archive;
#else
  EXPECT_TRUE(c.archive.is_absolute());
#endif
}

TEST(OnePath, ArchiveAloneIsUnpackedBesideItself) {
  for (const naming& n : namings) {
    SCOPED_TRACE(n.archive);
    laidout c(n, false);
    const fs::path reference = c.dir.root() / "reference";
    ASSERT_EQ(velkor({"--unpack", utf8(c.archive), utf8(reference)}).exitcode, 0);

    const auto result = velkor({utf8(c.archive)});

    EXPECT_EQ(result.exitcode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(snapshot(c.tree), snapshot(reference));
    EXPECT_EQ(readfile(c.archive), fixtures::buildarchive(original));
  }
}

// The line after the status: what to drop, or what to type, to pack it.
std::string packhint(const laidout& c) {
  return "To pack it: drop " + utf8(c.tree.filename()) + " on velkor, or type: velkor \"" +
         utf8(c.archive) + "\" \"" + utf8(c.tree) + "\" nodel\n";
}

TEST(OnePath, ArchiveWithItsFolderBesideShowsTheStatusAndWritesNothing) {
  for (const naming& n : namings) {
    SCOPED_TRACE(n.archive);
    laidout c(n, true);
    const auto before = snapshot(c.dir.root());
    const auto status = velkor({"--status", utf8(c.archive), utf8(c.tree)});
    ASSERT_EQ(status.exitcode, 0);
    ASSERT_NE(status.output, "");

    const auto result = velkor({utf8(c.archive)});

    EXPECT_EQ(result.exitcode, 0);
    EXPECT_EQ(result.output, status.output + lines(packhint(c)));
    EXPECT_EQ(snapshot(c.dir.root()), before);
  }
}

TEST(OnePath, FolderBesideItsArchiveIsPackedAndKept) {
  for (const naming& n : namings) {
    for (const bool trailing : {false, true}) {
      SCOPED_TRACE(n.archive + (trailing ? " with a separator after the folder" : ""));
      laidout c(n, true);
      const auto tree = snapshot(c.tree);

      const auto result =
          velkor({utf8(c.tree) + (trailing ? std::string(1, platform::separator) : std::string())});

      EXPECT_EQ(result.exitcode, 0);
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(readfile(c.archive), fixtures::buildarchive(edited));
      EXPECT_EQ(snapshot(c.tree), tree);
    }
  }
}

// What the pack prints names the folder as given, without the separator after it.
TEST(OnePath, FolderPackPrintsAsTheCallWithThreeArguments) {
  laidout c(namings[1], true);
  fs::remove(c.tree / "f" / "b");
  const auto result = velkor({utf8(c.tree) + platform::separator});
  EXPECT_EQ(result.exitcode, 1);
  EXPECT_EQ(result.output, lines("Problem! File not exists: " + utf8(c.tree / "f" / "b") + " \n"));
  EXPECT_EQ(readfile(c.archive), fixtures::buildarchive({{"f", {{"a", "edited a"}, {"b", "b"}}}}));
}

TEST(OnePath, AnythingElseAloneGetsTheUsageTextAndWritesNothing) {
  const auto usage = velkor({});
  ASSERT_EQ(usage.exitcode, 0);
  for (const naming& n : namings) {
    laidout c(n, true);
    const fs::path other = c.top / "other";
    fs::create_directories(other);
    const fs::path lonely = c.top / frombytes("lonely.par_folder");
    fs::create_directories(lonely);
    // A folder named as an archive's, beside a folder of the name before it.
    const fs::path twin = c.top / "twin.par";
    fs::create_directories(twin);
    fs::create_directories(c.top / "twin.par_folder");
    const struct {
      const char* what;
      std::string path;
    } cases[] = {
        {"a folder not named as an archive's", utf8(other)},
        {"a _folder with no archive beside it", utf8(lonely)},
        {"a _folder beside a folder", utf8(c.top / "twin.par_folder")},
        {"a folder named as an archive", utf8(twin)},
        {"a path that is not there", utf8(c.top / "nothere.par")},
        {"the folder of an archive that is not there", utf8(c.top / "nothere.par_folder")},
        {"the folder's ending alone", utf8(c.top / "_folder")},
    };
    fs::create_directories(c.top / "_folder");
    const auto before = snapshot(c.dir.root());
    std::vector<std::vector<std::string>> calls;
    for (const auto& alone : cases) calls.push_back({alone.path});
    const std::vector<programresult> results = velkorsidebyside(calls);
    for (std::size_t k = 0; k < results.size(); ++k) {
      SCOPED_TRACE(n.archive + ": " + cases[k].what);
      EXPECT_EQ(results[k].exitcode, 2);
      EXPECT_EQ(results[k].output, usage.output);
    }
    EXPECT_EQ(snapshot(c.dir.root()), before);
  }
}

// A lookup that fails says nothing about what the path is: nothing is done on it.
TEST(OnePath, FailedLookupIsAReadingErrorAndNothingIsDone) {
  laidout c(namings[0], true);
  const auto before = snapshot(c.dir.root());
  const struct {
    std::string given;
    std::string failing;  // the path whose lookup fails
  } cases[] = {
      {utf8(c.archive), utf8(c.archive)},
      {utf8(c.archive), utf8(c.tree)},
      {utf8(c.tree), utf8(c.tree)},
      {utf8(c.tree), utf8(c.archive)},
  };
  for (const auto& failed : cases) {
    SCOPED_TRACE(failed.given + " failing at " + failed.failing);
    faultinjection faulty(platform::realfilesystem(),
                          failwhere([&](std::string_view, const std::string& path) {
                            return path == failed.failing;
                          }));
    std::ostringstream out;
    EXPECT_EQ(cli::run({"velkor", failed.given}, faulty, out), cli::exitproblem);
    EXPECT_EQ(out.str(), "Error in reading a file: " + failed.failing + " \n");
  }
  EXPECT_EQ(snapshot(c.dir.root()), before);
}

}  // namespace
}  // namespace velkor::testing
