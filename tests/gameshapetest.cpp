// Archives shaped as the game's: a "." root folder record in the archive and
// in each nested archive, folders named by their paths, members stored
// compressed. "del" must clear such a tree without a word when nothing
// fails, and keep a nested archive while anything stands at its "_folder".
#include <gtest/gtest.h>

#include "format/layout.h"
#include "scratch.h"
#include "tree/tree.h"

namespace velkor::testing {
namespace {

using fixtures::filerecord;
using fixtures::folder;
using fixtures::memberdata;
using fixtures::readfile;
using fixtures::shape;
using fixtures::writefile;
using bytes = std::vector<std::uint8_t>;

const std::string sep(1, platform::separator);

std::string astext(const bytes& data) { return {data.begin(), data.end()}; }
bytes asbytes(const std::string& text) { return {text.begin(), text.end()}; }

// The member of `archive` that holds `name`, read back as an archive.
bytes nestedin(const bytes& archive, std::uint32_t file) {
  return asbytes(memberdata(archive, file));
}

// data.par holds "." [top.txt, inner.par] and "models" [m.bin]; inner.par
// holds a root record [snd.wav] and "sub" [x.bin], the root record named
// and placed as the case says. Every member is in the tree, some edited.
struct gametree {
  gametree(const std::string& innerroot, bool rootfirst) {
    std::vector<folder> inner = {{"sub", {{"x.bin", "old x"}}}};
    const folder root{innerroot, {{"snd.wav", std::string(3000, 's')}}};
    inner.insert(rootfirst ? inner.begin() : inner.end(), root);
    const bytes innerarchive = fixtures::buildarchive(inner, shape::game);
    top = std::make_unique<packcase>(
        std::vector<folder>{{".", {{"top.txt", "old top"}, {"inner.par", astext(innerarchive)}}},
                            {"models", {{"m.bin", "old m"}}}},
        shape::game);
    fixtures::unpack(inner, innerfolder());
    writefile(innerfolder() / innerroot / "snd.wav", std::string("edited sound"));
    writefile(top->member(".", "top.txt"), std::string("edited top, longer than before"));
  }
  fs::path innerpath() const { return top->member(".", "inner.par"); }
  fs::path innerfolder() const { return innerpath().string() + "_folder"; }
  std::unique_ptr<packcase> top;
};

// The one rule every unpack and rebuild shares for a folder record's name.
TEST(GameShape, FolderNamesThatNameTheUnpackedFolderItself) {
  const bool windows = platform::separator == '\\';
  struct {
    std::string name;
    bool unpackedfolder;
    std::optional<std::string> holder;  // the folder that holds it
  } cases[] = {
      {".", true, std::nullopt},
      {"", true, std::nullopt},
      {"./", true, std::nullopt},
      {".//./", true, std::nullopt},
      {".\\", true, windows ? std::nullopt : std::optional<std::string>(".")},
      {"..", false, "."},
      {"models", false, "."},
      {"./models", false, "."},
      {"models/sub", false, "models"},
      {"models//sub/.", false, "models/"},
      {"a/b/c/", false, "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree::namesunpackedfolder(c.name), c.unpackedfolder) << c.name;
    EXPECT_EQ(tree::enclosingfoldername(c.name), c.holder) << c.name;
  }
  EXPECT_EQ(tree::folderparts("./models//sub/."), (std::vector<std::string>{"models", "sub"}));
}

// Whichever way the root record is written, and wherever it is listed, it
// names the nested archive's own unpacked folder: that folder goes with its
// archive once the rebuild is done, and nothing is reported.
TEST(GameShape, RootRecordOfANestedArchiveIsItsUnpackedFolder) {
  // On POSIX ".\." is a folder of that name: kept, as the rule keeps it,
  // and its archive with it.
  std::vector<std::string> roots = {".", "", "./", "./."};
  if (platform::separator == '\\') roots.push_back(".\\.");
  for (const std::string& root : roots) {
    for (const bool first : {true, false}) {
      const std::string what = "\"" + root + "\" listed " + (first ? "first" : "last");
      gametree g(root, first);
      EXPECT_EQ(repack(*g.top, "del"), "") << what;
      EXPECT_TRUE(fs::exists(g.top->unpacked)) << what;
      EXPECT_TRUE(fs::is_empty(g.top->unpacked)) << what;

      const bytes outer = readfile(g.top->archive);
      EXPECT_EQ(memberdata(outer, 0), "edited top, longer than before") << what;
      const bytes inner = nestedin(outer, 1);
      EXPECT_EQ(memberdata(inner, first ? 0 : 1), "edited sound") << what;
    }
  }
}

// Printed paths are the names joined as they stand, "." included.
TEST(GameShape, PathsUnderARootRecordArePrintedAsJoined) {
  gametree g(".", true);
  fs::remove(g.top->member(".", "top.txt"));
  const std::string top = g.top->unpacked.string() + sep + "." + sep + "top.txt";
  EXPECT_EQ(repack(*g.top, "del"),
            "Problem! File not exists: " + top + " \nError in deleting a file: " + top + " \n");
  // The compressed record is carried as it was.
  const bytes outer = readfile(g.top->archive);
  EXPECT_EQ(filerecord(outer, 0).leading, 0x80000000u);
  EXPECT_EQ(fixtures::storeddata(outer, 0), fixtures::compressedform("old top"));
  EXPECT_FALSE(fs::exists(g.innerpath()));
  EXPECT_FALSE(fs::exists(g.top->member("models", "m.bin")));
}

// Whatever stands at a nested archive's "_folder" name and is no folder
// keeps the archive in the tree: its rebuild starts as ever and says what it
// misses, and nothing at that name is taken as gone.
TEST(GameShape, NestedArchiveStaysWhileSomethingElseStandsAtItsFolderName) {
  struct {
    const char* what;
    bool link;  // a link to a folder, else a plain file
  } cases[] = {{"plain file", false}, {"link to a folder inside the base", true}};
  for (const auto& c : cases) {
    gametree g(".", true);
    const fs::path real = g.top->unpacked / "models" / "real";
    fs::rename(g.innerfolder(), real);
    if (c.link) {
      std::error_code made;
      fs::create_directory_symlink(real, g.innerfolder(), made);
      if (made) {
        std::cout << "no folder links here: " << made.message() << "\n";
        continue;
      }
    } else {
      writefile(g.innerfolder(), std::string("a file, not a folder"));
    }

    repack(*g.top, "del");
    EXPECT_TRUE(fs::exists(g.innerpath())) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(g.innerfolder()))) << c.what;
    if (!c.link) {
      EXPECT_EQ(astext(readfile(g.innerfolder())), "a file, not a folder") << c.what;
    }
    EXPECT_FALSE(fs::exists(g.top->member(".", "top.txt"))) << c.what;
    EXPECT_FALSE(fs::exists(g.top->member("models", "m.bin"))) << c.what;
  }
}

// Folders named by their paths go deepest first, whatever the table order,
// and a folder this run left empty goes too, up to the archive's unpacked
// folder: a nested archive then leaves the tree after a clean run. A folder
// that holds anything else stays, without a word, and so does its archive.
TEST(GameShape, FoldersGoDeepestFirstWithTheFoldersTheyEmptied) {
  struct {
    const char* what;
    const char* unlisted;  // a file no table lists, under the nested folder
  } cases[] = {{"nothing else", nullptr},
               {"a file beside an emptied folder", "a/keep.txt"},
               {"a file beside the parent listed first", "models/keep.txt"}};
  for (const auto& c : cases) {
    // "models" is listed before "models/sub"; "a" is no record, only the
    // folder that holds "a/b/c".
    const std::vector<folder> inner = {{".", {}},
                                       {"models", {{"m.bin", "old m"}}},
                                       {"models/sub", {{"s.bin", "old s"}}},
                                       {"a/b/c", {{"deep.bin", "old deep"}}}};
    packcase p({{".", {{"inner.par", astext(fixtures::buildarchive(inner, shape::game))}}},
                {"x/y", {{"y.bin", "old y"}}}},
               shape::game);
    const fs::path innerfolder = p.member(".", "inner.par_folder");
    fixtures::unpack(inner, innerfolder);
    if (c.unlisted) writefile(innerfolder / c.unlisted, std::string("no table lists me"));

    EXPECT_EQ(repack(p, "del"), "") << c.what;
    EXPECT_TRUE(fs::exists(p.unpacked)) << c.what;
    EXPECT_FALSE(fs::exists(p.unpacked / "x")) << c.what;
    EXPECT_FALSE(fs::exists(innerfolder / "models" / "sub")) << c.what;
    EXPECT_FALSE(fs::exists(innerfolder / "a" / "b")) << c.what;
    if (c.unlisted) {
      EXPECT_TRUE(fs::exists(innerfolder / c.unlisted)) << c.what;
      EXPECT_EQ(fs::exists(innerfolder / "models"), std::string(c.unlisted) == "models/keep.txt")
          << c.what;
      EXPECT_TRUE(fs::exists(p.member(".", "inner.par"))) << c.what;
    } else {
      EXPECT_TRUE(fs::is_empty(p.unpacked)) << c.what;
    }
  }
}

// A folder record whose name ends in "." parts names the folder before them:
// "sub/./" is "sub". "del" removes it, and a folder it emptied above it,
// without a word, in an archive and in a nested one.
TEST(GameShape, FolderNamedWithTrailingDotPartsIsThatFolder) {
  const std::vector<folder> inner = {{".", {}}, {"in/.", {{"d.bin", "old d"}}}};
  packcase p({{".", {{"inner.par", astext(fixtures::buildarchive(inner, shape::game))}}},
              {"sub/./", {{"a.bin", "old a"}}},
              {"sub2/.", {{"b.bin", "old b"}}},
              {"deep/./x/.", {{"c.bin", "old c"}}}},
             shape::game);
  fixtures::unpack(inner, p.member(".", "inner.par_folder"));

  EXPECT_EQ(repack(p, "del"), "");
  EXPECT_TRUE(fs::exists(p.unpacked));
  EXPECT_TRUE(fs::is_empty(p.unpacked));
  EXPECT_EQ(memberdata(nestedin(readfile(p.archive), 0), 0), "old d");
}

}  // namespace
}  // namespace velkor::testing
