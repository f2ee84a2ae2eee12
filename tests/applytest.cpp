// Installing mods: an apply must give, byte for byte, the archive that
// unpacking it, copying the mods over the tree in order and rebuilding with
// "nodel" gives, without writing that tree; refuse before writing anything
// a mod with a file that lands nowhere; keep the original for --restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "cli.h"
#include "cli/run.h"
#include "cli/shipped.h"
#include "format/layout.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "unpack/unpack.h"

namespace velkor::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::folder;
using fixtures::readfile;
using fixtures::writefile;

std::string textof(const bytes& data) { return {data.begin(), data.end()}; }

// A path as the tool takes it: UTF-8 on every system.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Writes a file, making the folders it needs.
void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  writefile(path, content);
}

// A mod folder: each file's path below it, "/" between parts, and content.
using modfiles = std::map<std::string, std::string>;

// data.par: a root folder, plain and compressed members (in the game's
// shape every member but a nested one is compressed), models/inner.par
// holding sounds/deep.par, an archive two levels down.
struct applyfixture {
  std::vector<folder> deep = {{"sub", {{"d.txt", "deep old"}, {"e.bin", std::string(2049, 'e')}}}};
  std::vector<folder> inner(fixtures::shape made) const {
    return {{".", {{"voice.txt", "voice old"}}},
            {"sounds",
             {{"shot.wav", std::string(5000, 's')},
              {"deep.par", textof(fixtures::buildarchive(deep, made))}}}};
  }
  std::vector<folder> outer(fixtures::shape made) const {
    return {{".", {{"version.txt", "1.0"}}},
            {"scripts", {{"hello.txt", "hello old"}, {"empty.bin", ""}}},
            {"models",
             {{"mesh.bin", std::string(3000, 'm')},
              {"inner.par", textof(fixtures::buildarchive(inner(made), made))}}},
            {"models/trees", {{"oak.bin", std::string(1500, 'o')}}}};
  }
};

// Writes the fixture's data.par of shape `made` under `root`; its path.
fs::path writearchive(const fs::path& root, fixtures::shape made = fixtures::shape::plain) {
  const applyfixture fixture;
  const fs::path archive = root / "data.par";
  writefile(archive, fixtures::buildarchive(fixture.outer(made), made));
  return archive;
}

// A nested archive a mod ships whole in place of models/inner.par.
std::string wholeinner() {
  return textof(fixtures::buildarchive(
      {{".", {{"voice.txt", "voice whole"}}}, {"new", {{"n.txt", "n old"}}}}));
}

fs::path modpath(const fs::path& root, std::size_t index) {
  return root / ("mod" + std::to_string(index + 1));
}

std::vector<fs::path> layoutmods(const fs::path& root, const std::vector<modfiles>& mods) {
  std::vector<fs::path> folders;
  for (std::size_t m = 0; m < mods.size(); ++m) {
    folders.push_back(modpath(root, m));
    fs::create_directories(folders.back());
    for (const auto& [path, content] : mods[m]) put(folders.back() / path, content);
  }
  return folders;
}

std::vector<std::string> applycall(const fs::path& archive, const std::vector<fs::path>& mods,
                                   bool dryrun = false) {
  std::vector<std::string> call = {"velkor", "--apply"};
  if (dryrun) call.push_back("--dry-run");
  call.push_back(utf8(archive));
  for (const fs::path& m : mods) call.push_back(utf8(m));
  return call;
}

struct ran {
  int exitcode;
  std::string output;
};

ran runcall(const std::vector<std::string>& call,
            platform::filesystem& system = platform::realfilesystem()) {
  std::ostringstream out;
  const int exitcode = cli::runasshipped(call, system, out);
  return {exitcode, out.str()};
}

// Copies one mod over an unpacked tree as a user would, a nested archive it
// ships whole unpacked anew in place of its "_folder".
void overlay(const fs::path& mod, const fs::path& tree) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(mod)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), mod));
  }
  // A nested archive sorts before the files under its "_folder".
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const fs::path to = tree / file;
    fs::create_directories(to.parent_path());
    // Removed first: MinGW's copy_file refuses to overwrite.
    fs::remove(to);
    fs::copy_file(mod / file, to);
    const fs::path folder = to.string() + "_folder";
    if (to.extension() != ".par" || !fs::exists(folder)) continue;
    fs::remove_all(folder);
    std::ostringstream out;
    progressline none;
    ASSERT_EQ(
        unpack::unpackarchive(platform::realfilesystem(), to.string(), folder.string(), out, none),
        0)
        << out.str();
  }
}

// What the apply must give: the archive unpacked, the mods copied over the
// tree in order, and rebuilt from it with "nodel".
bytes oracle(const fs::path& archive, const std::vector<fs::path>& mods, const fs::path& work) {
  const fs::path tree = work / "tree";
  const fs::path copy = work / "oracle.par";
  fs::create_directories(work);
  fs::copy_file(archive, copy);
  std::ostringstream out;
  progressline none;
  EXPECT_EQ(
      unpack::unpackarchive(platform::realfilesystem(), copy.string(), tree.string(), out, none), 0)
      << out.str();
  for (const fs::path& m : mods) overlay(m, tree);
  EXPECT_EQ(repack(platform::realfilesystem(), copy, tree, "nodel"), "");
  return readfile(copy);
}

const fs::path innerfolder = fs::path("models") / "inner.par_folder";

struct applycase {
  const char* what;
  std::vector<modfiles> mods;
};

const applycase oraclecases[] = {
    {"a member at the root and one in a folder",
     {{{"version.txt", "2.0"}, {"scripts/hello.txt", "hello from a mod, longer"}}}},
    {"an empty member and one in a folder named with a separator",
     {{{"scripts/empty.bin", "now full"}, {"models/trees/oak.bin", ""}}}},
    {"a member of the nested archive", {{{"models/inner.par_folder/sounds/shot.wav", "bang"}}}},
    {"a member two levels down, and one a level up",
     {{{"models/inner.par_folder/sounds/deep.par_folder/sub/d.txt", "deep new, and longer"},
       {"models/inner.par_folder/voice.txt", "voice new"}}}},
    {"a nested archive shipped whole, patched by a later mod",
     {{{"models/inner.par", wholeinner()}}, {{"models/inner.par_folder/new/n.txt", "n patched"}}}},
    {"a whole nested archive that replaces an earlier mod's files under its folder",
     {{{"models/inner.par_folder/sounds/shot.wav", "lost"}}, {{"models/inner.par", wholeinner()}}}},
    {"two mods in conflict: the last one wins",
     {{{"scripts/hello.txt", "first"}, {"models/mesh.bin", "mesh first"}},
      {{"scripts/hello.txt", "second"}}}},
    {"a mod folder with no file: every member as stored", {{}}},
};

TEST(Apply, GivesWhatUnpackingCopyingAndRebuildingGives) {
  const applyfixture fixture;
  for (const fixtures::shape made : {fixtures::shape::plain, fixtures::shape::game}) {
    for (const applycase& c : oraclecases) {
      SCOPED_TRACE(std::string(c.what) + (made == fixtures::shape::game ? ", game" : ", plain"));
      scratch dir;
      const fs::path archive = dir.root() / "data.par";
      writefile(archive, fixtures::buildarchive(fixture.outer(made), made));
      const bytes old = readfile(archive);
      const std::vector<fs::path> mods = layoutmods(dir.root() / "mods", c.mods);
      const auto modsbefore = snapshot(dir.root() / "mods");
      const bytes expected = oracle(archive, mods, dir.root() / "oracle");

      const ran result = runcall(applycall(archive, mods));
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.exitcode, cli::exitdone);
      EXPECT_TRUE(readfile(archive) == expected);
      // The oracle itself took the mods: a case that changes nothing
      // judges nothing.
      EXPECT_EQ(expected == old, c.mods.front().empty());
      EXPECT_TRUE(readfile(archive.string() + ".orig") == old);
      EXPECT_EQ(snapshot(dir.root() / "mods"), modsbefore);
      EXPECT_FALSE(fs::exists(archive.string() + "_temp"));
    }
  }
}

// A compressed member's file that holds its very stored bytes keeps its
// record, flag and both sizes, as a rebuild keeps it.
TEST(Apply, ModFileHoldingTheStoredBytesKeepsTheRecord) {
  scratch dir;
  const fs::path archive = writearchive(dir.root(), fixtures::shape::game);
  const bytes old = readfile(archive);
  // File record 1 is scripts/hello.txt.
  const std::vector<fs::path> mods =
      layoutmods(dir.root(), {{{"scripts/hello.txt", fixtures::storeddata(old, 1)}}});
  const bytes expected = oracle(archive, mods, dir.root() / "oracle");
  EXPECT_EQ(runcall(applycall(archive, mods)).output, "");
  const bytes applied = readfile(archive);
  EXPECT_TRUE(applied == expected);
  EXPECT_EQ(fixtures::filerecord(applied, 1).leading, fixtures::filerecord(old, 1).leading);
  EXPECT_EQ(fixtures::filerecord(applied, 1).size, fixtures::filerecord(old, 1).size);
  EXPECT_NE(fixtures::filerecord(applied, 1).leading, 0u);
}

// Every refusal comes before anything is written: the archive as it was, no
// temporary archive, no kept original, no note, the mods as they were.
void expectrefused(const fs::path& root, const fs::path& archive, const bytes& old) {
  EXPECT_TRUE(readfile(archive) == old);
  for (const char* ending : {"_temp", ".orig", ".applied"}) {
    EXPECT_FALSE(fs::exists(archive.string() + ending)) << ending;
  }
  (void)root;
}

TEST(Apply, RefusesAModWithAFileThatLandsNowhere) {
  const applyfixture fixture;
  const auto under = [](std::initializer_list<const char*> parts) {
    fs::path path = "mod1";
    for (const char* part : parts) path /= part;
    return path;
  };
  const struct {
    const char* what;
    modfiles files;
    fs::path named;  // below the scratch folder
    const char* line;
  } cases[] = {
      {"a typo",
       {{"scripts/helo.txt", "x"}, {"scripts/hello.txt", "fine"}},
       under({"scripts", "helo.txt"}),
       "Problem! Not in the archive: "},
      {"a readme at the top",
       {{"readme.txt", "x"}},
       under({"readme.txt"}),
       "Problem! Not in the archive: "},
      {"a file in a nested archive that names none of its members",
       {{"models/inner.par_folder/sounds/nope.wav", "x"}},
       under({"models", "inner.par_folder", "sounds", "nope.wav"}),
       "Problem! Not in the archive: "},
      {"files under the folder of a plain member",
       {{"models/mesh.bin_folder/a", "x"}, {"models/mesh.bin_folder/b/c", "x"}},
       under({"models", "mesh.bin_folder"}),
       "Problem! Not a nested archive: "},
      {"files under the folder of no member",
       {{"models/gone.par_folder/a", "x"}},
       under({"models", "gone.par_folder"}),
       "Problem! Not a nested archive: "},
      {"files under the folder of a damaged nested archive",
       {{"models/bad.par_folder/a", "x"}},
       under({"models", "bad.par_folder"}),
       "Problem! Not a nested archive: "},
      {"files under the folder of a nested archive flagged compressed",
       {{"models/inner.par_folder/voice.txt", "x"}},
       under({"models", "inner.par_folder"}),
       "Problem! Not a nested archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    std::vector<folder> folders = fixture.outer(fixtures::shape::plain);
    folders[2].files.push_back({"bad.par", "PARC but not an archive"});
    bytes built = fixtures::buildarchive(folders);
    if (std::string(c.what).find("compressed") != std::string::npos) {
      // File record 4 is models/inner.par.
      const std::uint32_t filesoffset = fixtures::field(built, format::filesoffsetat);
      fixtures::putfield(built, filesoffset + 32 * 4 + format::compressedat, 0x80000000u);
    }
    writefile(archive, built);
    const std::vector<fs::path> mods = layoutmods(dir.root(), {c.files});
    const auto modsbefore = snapshot(dir.root() / "mod1");
    const ran result = runcall(applycall(archive, mods));
    EXPECT_EQ(result.exitcode, cli::exitproblem);
    EXPECT_EQ(result.output, std::string(c.line) + (dir.root() / c.named).string() + " \n");
    expectrefused(dir.root(), archive, built);
    EXPECT_EQ(snapshot(dir.root() / "mod1"), modsbefore);
  }
}

TEST(Apply, RefusesAModThatIsNoFolder) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive({{"f", {{"a", "a"}}}}));
  const bytes old = readfile(archive);
  fs::create_directories(dir.root() / "good");
  put(dir.root() / "good" / "f" / "a", "new");
  writefile(dir.root() / "file", std::string("a file"));
  for (const fs::path& bad : {dir.root() / "file", dir.root() / "nowhere"}) {
    const ran result = runcall(applycall(archive, {dir.root() / "good", bad}));
    EXPECT_EQ(result.exitcode, cli::exitproblem);
    EXPECT_EQ(result.output, "Problem! File or folder not exists: " + archive.string() + ", " +
                                 bad.string() + " \n");
    expectrefused(dir.root(), archive, old);
  }
}

TEST(Apply, DryRunSaysWhatAnApplyWouldTakeAndWritesNothing) {
  scratch dir;
  const fs::path archive = writearchive(dir.root());
  const bytes old = readfile(archive);
  const std::vector<fs::path> mods = layoutmods(
      dir.root(),
      {{{"scripts/hello.txt", "one"}, {"version.txt", "one"}},
       {{"scripts/hello.txt", "two"}, {"models/inner.par_folder/sounds/shot.wav", "two"}}});
  const fs::path m1 = mods[0];
  const fs::path m2 = mods[1];
  const std::string hello1 = (m1 / "scripts" / "hello.txt").string();
  const std::string hello2 = (m2 / "scripts" / "hello.txt").string();
  const auto before = snapshot(dir.root());

  const ran going = runcall(applycall(archive, mods, true));
  EXPECT_EQ(going.exitcode, cli::exitdone);
  // In the rebuild's order: the nested archive's lines before its parent's.
  EXPECT_EQ(going.output, "apply " + (m2 / innerfolder / "sounds" / "shot.wav").string() +
                              "\napply " + (m1 / "version.txt").string() + "\napply " + hello2 +
                              "\nconflict " + hello2 + " over " + hello1 +
                              "\n3 applied, 1 conflicts, 0 refused\n");
  EXPECT_EQ(snapshot(dir.root()), before);

  writefile(m2 / "scripts" / "helo.txt", std::string("typo"));
  const ran refused = runcall(applycall(archive, mods, true));
  EXPECT_EQ(refused.exitcode, cli::exitproblem);
  EXPECT_TRUE(refused.output.ends_with(
      "Problem! Not in the archive: " + (m2 / "scripts" / "helo.txt").string() +
      " \n3 applied, 1 conflicts, 1 refused\n"))
      << refused.output;
  EXPECT_TRUE(readfile(archive) == old);
}

// The way back: the first original is kept through later applies and put
// back in one step, with nothing of the apply left beside it.
TEST(Apply, RestorePutsTheFirstOriginalBack) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with hard links" : "where the file system has none");
    scratch dir;
    const fs::path archive = writearchive(dir.root(), fixtures::shape::game);
    const bytes old = readfile(archive);
    const auto before = snapshot(dir.root());
    faultrewrites rewrites;
    rewrites.withoutlinks = !links;
    faultinjection system(platform::realfilesystem(), rewriting(rewrites));
    const std::vector<fs::path> mods = layoutmods(
        dir.root() / "mods",
        {{{"scripts/hello.txt", "one"}}, {{"models/inner.par_folder/voice.txt", "two"}}});
    EXPECT_EQ(runcall(applycall(archive, {mods[0]}), system).output, "");
    EXPECT_EQ(runcall(applycall(archive, {mods[1]}), system).output, "");
    EXPECT_FALSE(readfile(archive) == old);
    EXPECT_TRUE(readfile(archive.string() + ".orig") == old);

    const ran restored = runcall({"velkor", "--restore", archive.string()}, system);
    EXPECT_EQ(restored.output, "");
    EXPECT_EQ(restored.exitcode, cli::exitdone);
    fs::remove_all(dir.root() / "mods");
    EXPECT_EQ(snapshot(dir.root()), before);

    const ran again = runcall({"velkor", "--restore", archive.string()}, system);
    EXPECT_EQ(again.exitcode, cli::exitproblem);
    EXPECT_EQ(again.output, "Problem! File not exists: " + archive.string() + ".orig \n");
  }
}

// A game update between two applies: the kept original is no longer this
// archive's, so --restore refuses and changes nothing, and the next apply
// keeps the archive as it stands as the original.
TEST(Apply, AnArchiveReplacedSinceIsTheNewOriginal) {
  scratch dir;
  const fs::path archive = writearchive(dir.root());
  const std::vector<fs::path> mods = layoutmods(dir.root() / "mods", {{{"version.txt", "mod"}}});
  EXPECT_EQ(runcall(applycall(archive, mods)).output, "");

  std::vector<folder> updated = applyfixture().outer(fixtures::shape::plain);
  updated[0].files[0].content = "1.1, from the update";
  const bytes update = fixtures::buildarchive(updated);
  fs::remove(archive);
  writefile(archive, update);
  const auto before = snapshot(dir.root());
  const ran refused = runcall({"velkor", "--restore", archive.string()});
  EXPECT_EQ(refused.exitcode, cli::exitproblem);
  EXPECT_EQ(refused.output,
            "Problem! Archive changed since velkor applied mods: " + archive.string() + " \n");
  EXPECT_EQ(snapshot(dir.root()), before);

  EXPECT_EQ(runcall(applycall(archive, mods)).output, "");
  EXPECT_TRUE(readfile(archive.string() + ".orig") == update);
  EXPECT_EQ(runcall({"velkor", "--restore", archive.string()}).output, "");
  EXPECT_TRUE(readfile(archive) == update);
}

// A rebuild between two applies is velkor's own: the original stays kept.
TEST(Apply, ARebuildInBetweenKeepsTheOriginal) {
  scratch dir;
  const fs::path archive = writearchive(dir.root());
  const bytes old = readfile(archive);
  const std::vector<fs::path> mods = layoutmods(dir.root() / "mods", {{{"version.txt", "mod"}}});
  EXPECT_EQ(runcall(applycall(archive, mods)).output, "");
  const std::string tree = (dir.root() / "tree").string();
  EXPECT_EQ(runcall({"velkor", "--unpack", archive.string(), tree}).output, "");
  put(dir.root() / "tree" / "scripts" / "hello.txt", "edited");
  EXPECT_EQ(runcall({"velkor", archive.string(), tree, "nodel"}).output, "");
  EXPECT_EQ(runcall(applycall(archive, mods)).output, "");
  EXPECT_TRUE(readfile(archive.string() + ".orig") == old);
  EXPECT_EQ(runcall({"velkor", "--restore", archive.string()}).output, "");
  EXPECT_TRUE(readfile(archive) == old);
}

// A mod folder's path may be of any length and hold any character, and on
// Windows a file names the member the system would open for it, case aside.
TEST(Apply, ModFoldersOfAnyPathAndCase) {
  const applyfixture fixture;
  scratch dir;
  fs::path far = dir.root();
#ifdef _WIN32
  // Any script, whatever the code page.
  const fs::path part = u8"\u043c\u043e\u0434 caf\u00e9 \u30e2 folder";
#else
  // Bytes as they stand: FAT, which the file systems' check mounts too, keeps
  // no name outside its own character set.
  const fs::path part = "a mod folder, deep down";
#endif
  for (int level = 0; level < 12; ++level) far /= part;
  const fs::path archive = far / "data.par";
  const fs::path plain = dir.root() / "plain.par";
  const bytes built = fixtures::buildarchive(fixture.outer(fixtures::shape::plain));
  fs::create_directories(far);
  writefile(archive, built);
  writefile(plain, built);
  const modfiles files = {{"scripts/hello.txt", "long"},
                          {"models/inner.par_folder/sounds/shot.wav", "far"}};
  const std::vector<fs::path> farmods = layoutmods(far / "mods", {files});
  const std::vector<fs::path> plainmods = layoutmods(dir.root() / "mods", {files});
  EXPECT_GT(utf8(archive).size(), 300u);
  EXPECT_EQ(runcall(applycall(archive, farmods)).output, "");
  EXPECT_EQ(runcall(applycall(plain, plainmods)).output, "");
  EXPECT_TRUE(readfile(archive) == readfile(plain));
  EXPECT_FALSE(readfile(archive) == built);

  const std::vector<fs::path> cased =
      layoutmods(dir.root() / "cased", {{{"Scripts/HELLO.txt", "cased"}}});
  const ran result = runcall(applycall(plain, cased));
#ifdef _WIN32
  EXPECT_EQ(result.output, "");
#else
  EXPECT_EQ(result.output,
            "Problem! Not in the archive: " + utf8(cased[0] / "Scripts" / "HELLO.txt") + " \n");
#endif
}

// Two runs on one archive never interleave: while one apply or restore is
// held mid-way, another apply, a restore or a rebuild finds the archive held
// and leaves everything; the first ends as if alone.
TEST(ApplyTwoRuns, SecondRunFindsTheArchiveHeld) {
  const struct {
    const char* what;
    bool firstrestores;
    const char* pauseat;
    std::vector<std::string> second;  // after the program: ARCHIVE and mod or base folders
  } cases[] = {
      {"an apply beside an apply", false, "write:data.par_temp", {"--apply", "A", "mod2"}},
      {"a restore beside an apply", false, "write:data.par_temp", {"--restore", "A"}},
      {"a rebuild beside an apply", false, "write:data.par_temp", {"A", "tree", "nodel"}},
      {"an apply beside a restore", true, "holdarchive:data.par.orig", {"--apply", "A", "mod2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    const fs::path archive = writearchive(dir.root());
    const bytes old = readfile(archive);
    const std::vector<fs::path> mods =
        layoutmods(dir.root(), {{{"version.txt", "one"}}, {{"version.txt", "two"}}});
    fs::create_directories(dir.root() / "tree");
    if (c.firstrestores) {
      ASSERT_EQ(runcall(applycall(archive, {mods[0]})).output, "");
    }
    const bytes before = readfile(archive);

    const fs::path marker = dir.root() / "pause";
    std::vector<std::string> first = {VELKOR_FAULTABLE};
    if (c.firstrestores) {
      first.insert(first.end(), {"--restore", archive.string()});
    } else {
      first.insert(first.end(), {"--apply", archive.string(), mods[0].string()});
    }
    runningprogram running(
        first, {std::string("VELKOR_FAULT=pause:") + c.pauseat, "VELKOR_PAUSE=" + marker.string()});
    ASSERT_TRUE(waitfor(marker.string() + ".paused"));
    std::vector<std::string> second;
    for (const std::string& argument : c.second) {
      second.push_back(argument == "A"      ? archive.string()
                       : argument == "mod2" ? mods[1].string()
                       : argument == "tree" ? (dir.root() / "tree").string()
                                            : argument);
    }
    const auto secondresult = velkor(second);
    const bool untouched = readfile(archive) == before;
    writefile(marker.string() + ".go", std::string("go"));
    const auto firstresult = running.wait();

    EXPECT_EQ(secondresult.exitcode, 1);
    EXPECT_EQ(secondresult.output, lines("Error in reading a file: " + archive.string() + " \n"));
    EXPECT_TRUE(untouched);
    EXPECT_EQ(firstresult.exitcode, 0) << firstresult.output;
    EXPECT_EQ(firstresult.output, "");
    if (c.firstrestores) {
      EXPECT_TRUE(readfile(archive) == old);
      EXPECT_FALSE(fs::exists(archive.string() + ".orig"));
    } else {
      EXPECT_FALSE(readfile(archive) == old);
      EXPECT_TRUE(readfile(archive.string() + ".orig") == old);
    }
  }
}

}  // namespace
}  // namespace velkor::testing
