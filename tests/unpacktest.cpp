// Unpacking and listing: the tree the rebuild reads, written from an archive,
// and nothing a user made ever overwritten.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "cli.h"
#include "cli/run.h"
#include "format/layout.h"
#include "format/nested.h"
#include "platform/busyretry.h"
#include "platform/encoding.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "unpack/unpack.h"

namespace velkor::testing {
namespace {

using fixtures::readfile;
using fixtures::writefile;

std::string asmember(const std::vector<fixtures::folder>& folders) {
  const auto bytes = fixtures::buildarchive(folders);
  return {bytes.begin(), bytes.end()};
}

std::string text(const fs::path& path) {
  const auto bytes = readfile(path);
  return {bytes.begin(), bytes.end()};
}

// A device name ending in a superscript digit as an archive's tables spell
// it on this system: in UTF-8 on POSIX, in the code page on Windows (1252
// reads B9, B2 and B3 as the superscripts). A code page that has no such
// byte gets the plain digit.
std::string superscript(const std::string& stem, char digit) {
  const char byte = digit == '1' ? '\xB9' : digit == '2' ? '\xB2' : '\xB3';
  const std::string utf8 = std::string("\xC2") + byte;
#ifdef _WIN32
  if (platform::namefromarchive(std::string(1, byte)).text == utf8) return stem + byte;
  return stem + digit;
#else
  return stem + utf8;
#endif
}

struct ran {
  int status;
  std::string output;
};

ran unpackrun(const fs::path& archive, const fs::path& base) {
  std::ostringstream out;
  const int status = cli::run({"velkor", "--unpack", archive.string(), base.string()},
                              platform::realfilesystem(), out);
  return {status, out.str()};
}

ran listrun(const fs::path& archive) {
  std::ostringstream out;
  const int status =
      cli::run({"velkor", "--list", archive.string()}, platform::realfilesystem(), out);
  return {status, out.str()};
}

const std::vector<fixtures::folder> sample = {
    {"scripts", {{"hello.txt", "hello"}, {"empty.bin", ""}}},
    {"models",
     {{"mesh.bin", std::string(3000, 'm')},
      {"inner.par", asmember({{"sounds", {{"shot.wav", "bang"}}}})}}},
};

TEST(Unpack, WritesTheTreeTheRebuildReads) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive(sample));
  const fs::path base = dir.root() / "new" / "parents" / "data";

  const ran result = unpackrun(archive, base);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  std::map<std::string, std::string> expected = {
      {"scripts", "folder"},
      {"models", "folder"},
      {"models/inner.par_folder", "folder"},
      {"models/inner.par_folder/sounds", "folder"},
  };
  fixtures::unpack(sample, dir.root() / "expected");
  fixtures::unpack({{"sounds", {{"shot.wav", "bang"}}}},
                   dir.root() / "expected" / "models" / "inner.par_folder");
  EXPECT_EQ(snapshot(base), snapshot(dir.root() / "expected"));
  // The rebuild gives back the very archive, byte for byte.
  EXPECT_EQ(repack(platform::realfilesystem(), archive, base, "nodel"), "");
  EXPECT_EQ(readfile(archive), fixtures::buildarchive(sample));
}

TEST(Unpack, ListShowsTablesAndNestedArchives) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  auto bytes = fixtures::buildarchive(sample);
  // The first record compressed: 5 bytes stored for 9 unpacked.
  const std::uint32_t record = fixtures::field(bytes, format::filesoffsetat);
  fixtures::putfield(bytes, record + format::compressedat, 1);
  fixtures::putfield(bytes, record + format::sizeat, 9);
  // One more folder record listing nothing, and no folder listing the last record.
  const std::uint32_t folders = fixtures::field(bytes, format::foldersoffsetat);
  fixtures::putfield(bytes, folders + 32 + format::localcountat, 1);
  writefile(archive, bytes);

  const ran result = listrun(archive);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, archive.string() +
                               ": 12288 bytes, data from 2048\n"
                               "  scripts\n"
                               "    hello.txt  size 9  offset 2048  stored 5  compressed\n"
                               "    empty.bin  size 0  offset 4096\n"
                               "  models\n"
                               "    mesh.bin  size 3000  offset 4096\n"
                               "  (listed by no folder)\n"
                               "    inner.par  size 4096  offset 8192\n"
                               "      inner.par: 4096 bytes, data from 2048\n"
                               "        sounds\n"
                               "          shot.wav  size 4  offset 2048\n");
  writefile(archive, std::string(100, 'x'));
  EXPECT_EQ(listrun(archive).output, "Problem! Damaged archive: " + archive.string() + " \n");
}

TEST(Unpack, RefusesNamesATreeCannotHoldBeforeWritingAnything) {
  const std::vector<std::vector<fixtures::folder>> cases = {
      {{"f", {{"CON", "x"}}}},
      {{"f", {{"com1.txt", "x"}}}},
      // Superscript digits name devices too: in the code page on Windows,
      // in UTF-8 elsewhere.
      {{"f", {{superscript("COM", '1') + ".txt", "x"}}}},
      {{"f", {{superscript("lpt", '3'), "x"}}}},
      {{"f", {{"CONOUT$", "x"}}}},
      {{"f", {{"conin$.txt", "x"}}}},
      {{"f", {{"Nul .txt", "x"}}}},
      {{"aux", {{"a", "x"}}}},
      {{"f", {{"a<b", "x"}}}},
      {{"f", {{"a:b", "x"}}}},
      {{"f", {{"what?", "x"}}}},
      {{"f", {{"star*", "x"}}}},
      {{"f", {{"pipe|", "x"}}}},
      {{"f", {{"quote\"", "x"}}}},
      {{"f", {{"dot.", "x"}}}},
      {{"f", {{"space ", "x"}}}},
      {{"f", {{"sub/dot./a", "x"}}}},
      {{"f", {{"", "x"}}}},
      {{"f", {{"Read.me", "x"}, {"README", "y"}, {"read.ME", "z"}}}},
      {{"f", {{"a", "x"}}}, {"F", {{"b", "y"}}}},
      {{"f", {{"a", "x"}}}, {"f/a", {{"b", "y"}}}},
      {{"f", {{"a.par", asmember({{"g", {{"b", "y"}}}})}, {"A.PAR_FOLDER", "z"}}}},
      {{"f", {{"a", "x"}, {"a_unpacking", "z"}}}},
      {{"f", {{"..", "x"}}}},
      {{"f/./..", {{"x", "x"}}}},
      // One path reached twice with other bytes: which is the member?
      {{"", {{"x.txt", "one"}}}, {".", {{"x.txt", "two"}}}},
      {{"", {{"x.txt", "one"}}}, {".", {{"x.txt", "three"}}}},
      {{"f", {{"x", "one"}}}, {"f", {{"x", "two"}}}},
      {{"f", {{"x", "one"}, {"x", "two"}}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    writefile(archive, fixtures::buildarchive(cases[k]));
    const ran result = unpackrun(archive, dir.root() / "out");
    EXPECT_EQ(result.status, 1) << k;
    EXPECT_EQ(result.output, "Problem! Damaged archive: " + archive.string() + " \n") << k;
    EXPECT_FALSE(fs::exists(dir.root() / "out")) << k;
  }
}

TEST(Unpack, NeverOverwritesWhatIsThere) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive,
            fixtures::buildarchive({{"f", {{"same", "same"}, {"other", "old"}, {"new", "n"}}}}));
  const fs::path base = dir.root() / "out";
  fs::create_directories(base / "f");
  writefile(base / "f" / "same", std::string("same"));
  writefile(base / "f" / "other", std::string("my edit"));

  const ran result = unpackrun(archive, base);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "Problem! File exists: " + (base / "f" / "other").string() + " \n");
  EXPECT_EQ(text(base / "f" / "other"), "my edit");
  EXPECT_EQ(text(base / "f" / "new"), "n");
  // Run again, it has nothing more to say but the edit it keeps.
  EXPECT_EQ(unpackrun(archive, base).output, result.output);
}

// A file at a member's temporary name is what a cut-off run left only
// where runs write under temporary names (Windows, FAT, exFAT, FUSE): there
// it goes. Where files are made without a name it is the user's, and stays.
TEST(Unpack, FileAtATemporaryNameGoesOnlyWhereARunCouldHaveLeftIt) {
  const struct {
    const char* what;
    const char* name;  // beside member f/<name>
    const char* content;
    bool memberthere;
  } cases[] = {
      // Between giving the file its name and removing the other.
      {"a second name of a written member", "same", "same", true},
      {"a file not yet given its name, or the user's own", "new", "ne", false},
  };
  for (const bool temporarynames : {false, true}) {
    for (const auto& c : cases) {
      scratch dir;
      const fs::path archive = dir.root() / "data.par";
      writefile(archive, fixtures::buildarchive({{"f", {{"same", "same"}, {"new", "n"}}}}));
      const fs::path base = dir.root() / "out";
      fs::create_directories(base / "f");
      if (c.memberthere) writefile(base / "f" / c.name, std::string(c.content));
      const fs::path atname = base / "f" / (std::string(c.name) + "_unpacking");
      writefile(atname, std::string(c.content));
      faultrewrites rewrites;
      rewrites.withoutpending = temporarynames;
      faultinjection files(platform::realfilesystem(), rewriting(rewrites));
      const bool runsnamefiles =
          temporarynames || !platform::realfilesystem().volume(base.string()).unnamedfiles;
      const std::string what = std::string(c.what) + (temporarynames ? ", temporary names" : "");

      std::ostringstream out;
      EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, files, out), 0)
          << what;
      EXPECT_EQ(out.str(), "") << what;
      EXPECT_EQ(text(base / "f" / "same"), "same") << what;
      EXPECT_EQ(text(base / "f" / "new"), "n") << what;
      EXPECT_EQ(fs::exists(atname), !runsnamefiles) << what;
    }
  }
}

// A folder record's "." and empty parts name no folder of their own: "./"
// is the base folder, "sub/./" is "sub", as the rebuild reads them.
TEST(Unpack, FolderNamesWithDotPartsAreTheFoldersTheyName) {
  const std::vector<fixtures::folder> folders = {{"./", {{"top.txt", "t"}}},
                                                 {"sub/./", {{"a", "x"}}},
                                                 {"sub2/.", {{"b", "y"}}},
                                                 {"./models//trees/", {{"c", "z"}}}};
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive(folders));
  const fs::path base = dir.root() / "out";

  const ran result = unpackrun(archive, base);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(text(base / "top.txt"), "t");
  EXPECT_EQ(text(base / "sub" / "a"), "x");
  EXPECT_EQ(text(base / "sub2" / "b"), "y");
  EXPECT_EQ(text(base / "models" / "trees" / "c"), "z");
  EXPECT_EQ(repack(platform::realfilesystem(), archive, base, "del"), "");
  EXPECT_EQ(readfile(archive), fixtures::buildarchive(folders));
  EXPECT_TRUE(fs::is_empty(base));
}

TEST(Unpack, DamagedRecordsAndNestedArchivesAsTheBytesSay) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const std::string inner = asmember({{"g", {{"b", "inside"}}}});
  auto bytes = fixtures::buildarchive({{"f",
                                        {{"outside", "o"},
                                         {"garbage.PAR", "not an archive"},
                                         {"packed.par", inner},
                                         {"nested.Par", inner},
                                         {"kept", "k"}}}});
  const std::uint32_t records = fixtures::field(bytes, format::filesoffsetat);
  fixtures::putfield(bytes, records + format::dataoffsetat,
                     static_cast<std::uint32_t>(bytes.size()));
  fixtures::putfield(bytes, records + 64 + format::compressedat, 1);
  writefile(archive, bytes);
  const fs::path base = dir.root() / "out";

  const ran result = unpackrun(archive, base);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output,
            "Problem! Damaged file record: " + (base / "f" / "outside").string() + " \n");
  EXPECT_FALSE(fs::exists(base / "f" / "outside"));
  EXPECT_EQ(text(base / "f" / "garbage.PAR"), "not an archive");
  EXPECT_FALSE(fs::exists(base / "f" / "garbage.PAR_folder"));
  EXPECT_EQ(text(base / "f" / "packed.par"), inner);
  EXPECT_FALSE(fs::exists(base / "f" / "packed.par_folder"));
  EXPECT_EQ(text(base / "f" / "nested.Par"), inner);
  EXPECT_EQ(text(base / "f" / "nested.Par_folder" / "g" / "b"), "inside");
  EXPECT_EQ(text(base / "f" / "kept"), "k");
}

TEST(Unpack, OnePathTwiceWithTheSameBytesIsWrittenOnce) {
  const std::vector<std::vector<fixtures::folder>> cases = {
      {{"", {{"x.txt", "same"}}}, {".", {{"x.txt", "same"}}}},
      {{"f", {{"x", "same"}, {"x", "same"}}}},
      {{"f", {{"x", "same"}}}, {"f", {{"x", "same"}}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    writefile(archive, fixtures::buildarchive(cases[k]));
    const fs::path base = dir.root() / "out";
    const ran result = unpackrun(archive, base);
    EXPECT_EQ(result.status, 0) << k;
    EXPECT_EQ(result.output, "") << k;
    const fs::path written = k == 0 ? base / "x.txt" : base / "f" / "x";
    EXPECT_EQ(text(written), "same") << k;
  }
}

// A member that holds tables but is not unpacked as an archive: written and
// listed as a plain file, with the same line from `--unpack` and `--list`.
struct refusednested {
  const char* what;
  std::vector<std::uint8_t> archive;
  // Folder and member names from the outer archive down to the refused member.
  std::vector<std::string> inside;
  bool listed;  // also refused by `--list`, which writes no name
  int levels;   // archive tables `--list` shows
};

// 33 archives, each the one member of the one before.
refusednested toodeep() {
  std::string member = asmember({{"g", {{"leaf", "leaf"}}}});
  refusednested deep{"deeper than the limit", {}, {}, true, format::maxnesting + 1};
  for (int level = 0; level <= format::maxnesting; ++level) {
    member = asmember({{"g", {{"n.par", member}}}});
    deep.inside.insert(deep.inside.end(), {"g", "n.par"});
  }
  deep.archive.assign(member.begin(), member.end());
  return deep;
}

// A member whose data is its whole archive.
refusednested wholearchive() {
  auto bytes = fixtures::buildarchive({{"f", {{"self.par", "x"}}}});
  const std::uint32_t record = fixtures::field(bytes, format::filesoffsetat);
  fixtures::putfield(bytes, record + format::dataoffsetat, 0);
  fixtures::putfield(bytes, record + format::storedsizeat,
                     static_cast<std::uint32_t>(bytes.size()));
  return {"outside its parent's data", bytes, {"f", "self.par"}, true, 1};
}

refusednested holding(const char* what, const std::vector<fixtures::folder>& inner, bool listed) {
  return {what,
          fixtures::buildarchive({{"f", {{"note", "n"}, {"inner.par", asmember(inner)}}}}),
          {"f", "inner.par"},
          listed,
          listed ? 1 : 2};
}

TEST(Unpack, RefusedNestedArchiveIsAPlainFileWithItsLine) {
  const refusednested cases[] = {
      toodeep(),
      wholearchive(),
      holding("a folder ..", {{"..", {{"x", "x"}}}}, true),
      holding("an absolute folder", {{"/abs", {{"x", "x"}}}}, true),
      holding("a drive folder", {{"C:\\abs", {{"x", "x"}}}}, true),
      holding("a name leading out", {{"g", {{"../x", "x"}}}}, true),
      holding("a device name", {{"g", {{"CON", "x"}}}}, false),
      holding("two names one file", {{"g", {{"x", "1"}, {"X", "2"}}}}, false),
  };
  for (const refusednested& c : cases) {
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    writefile(archive, c.archive);
    // Short names keep the deepest path within every system's limit.
    const fs::path base = dir.root() / "o";
    fs::path unpacked = base;
    fs::path listedpath = archive;
    for (std::size_t k = 0; k < c.inside.size(); ++k) {
      const bool folder = k + 1 < c.inside.size() && k % 2 == 1;
      unpacked /= c.inside[k] + (folder ? "_folder" : "");
      listedpath /= c.inside[k];
    }

    const ran unpacking = unpackrun(archive, base);
    EXPECT_EQ(unpacking.status, 1) << c.what;
    EXPECT_EQ(unpacking.output, "Problem! Damaged archive: " + unpacked.string() + " \n") << c.what;
    EXPECT_TRUE(fs::is_regular_file(unpacked)) << c.what;
    EXPECT_FALSE(fs::exists(unpacked.string() + "_folder")) << c.what;

    const ran listing = listrun(archive);
    const std::string line = "Problem! Damaged archive: " + listedpath.string() + " \n";
    EXPECT_EQ(listing.status, c.listed ? 1 : 0) << c.what;
    EXPECT_EQ(listing.output.find(line) != std::string::npos, c.listed) << c.what << listing.output;
    std::size_t levels = 0;
    for (std::size_t at = 0; (at = listing.output.find(", data from", at)) != std::string::npos;
         ++at) {
      ++levels;
    }
    EXPECT_EQ(levels, static_cast<std::size_t>(c.levels)) << c.what;
  }
}

TEST(Unpack, RecordTwoFoldersListIsWrittenUnderEach) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  auto bytes = fixtures::buildarchive({{"a", {{"x", "shared"}}}, {"b", {{"y", "own"}}}});
  const std::uint32_t folders = fixtures::field(bytes, format::foldersoffsetat);
  fixtures::putfield(bytes, folders + 32 + format::localindexat, 0);
  writefile(archive, bytes);
  const fs::path base = dir.root() / "out";
  const ran result = unpackrun(archive, base);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(text(base / "a" / "x"), "shared");
  EXPECT_EQ(text(base / "b" / "x"), "shared");
  EXPECT_FALSE(fs::exists(base / "b" / "y"));
}

// A scanner opening the new file for a moment is waited for, as for a rebuild,
// whichever way the new file gets its name.
TEST(Unpack, FileHeldForAMomentStillTakesItsName) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive({{"f", {{"a", "x"}, {"b", "y"}}}}));
  for (const bool pending : {true, false}) {
    std::map<std::string, int> tries;
    faultplan plan = failwhereas(
        [&](std::string_view operation, const std::string& path) {
          return operation == "commit" && ++tries[path] <= 2;
        },
        platform::outcome::busy);
    plan.rewrites.withoutpending = !pending;
    faultinjection faulty(platform::realfilesystem(), std::move(plan));
    int pauses = 0;
    platform::busyretry patient(faulty, [&](std::chrono::milliseconds) { ++pauses; });
    std::ostringstream out;
    const fs::path base = dir.root() / (pending ? "pending" : "temporary");
    EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, patient, out), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(pauses, 4);
    EXPECT_EQ(text(base / "f" / "a"), "x");
    EXPECT_EQ(text(base / "f" / "b"), "y");
  }
}

// Another program saving a file at a member's name while the member is being
// written keeps its file, whichever way the new file gets its name.
TEST(Unpack, NameTakenWhileTheMemberIsWrittenIsNeverReplaced) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive({{"f", {{"a", "archive's"}, {"b", "y"}}}}));
  for (const bool pending : {true, false}) {
    const fs::path base = dir.root() / (pending ? "pending" : "temporary");
    const std::string taken = (base / "f" / "a").string();
    faultplan plan = hookbefore([&](std::string_view operation, const std::string& path) {
      if (operation == "commit" && path == taken + unpack::temporaryending) {
        writefile(taken, std::string("mine"));
      }
    });
    plan.rewrites.withoutpending = !pending;
    faultinjection saving(platform::realfilesystem(), std::move(plan));
    std::ostringstream out;
    EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, saving, out), 1);
    EXPECT_EQ(out.str(), "Problem! File exists: " + taken + " \n");
    EXPECT_EQ(text(taken), "mine");
    EXPECT_EQ(text(base / "f" / "b"), "y");
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "f"), fs::directory_iterator()), 2);
  }
}

// Members are written several at a time, but the lines come in the order
// of the tables, whoever printed them: a create that fails, a name another
// program takes while its member is written, a file that was there before,
// among members written whole, in batches that several threads share. Large
// members too are written by those threads, never the one that reads the
// tables.
TEST(Unpack, LinesComeInTableOrderWhileMembersAreWrittenSideBySide) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "out";
  std::vector<fixtures::folder> folders;
  for (const std::string folder : {"a", "b", "c"}) {
    folders.push_back({folder, {}});
    for (int k = 0; k < 50; ++k) folders.back().files.push_back({std::to_string(k), folder});
  }
  folders[1].files[20].content = std::string(200000, 'L');
  folders[0].files[19].content = std::string(300000, 'T');
  folders[2].files[41].content = std::string(400000, 'W');
  writefile(archive, fixtures::buildarchive(folders));
  fs::create_directories(base / "c");
  writefile(base / "c" / "7", std::string("mine"));
  std::string expected;
  std::set<std::string> failing;
  std::set<std::string> taking;
  for (const auto& folder : folders) {
    for (int k = 0; k < 50; ++k) {
      const std::string path = (base / folder.name / std::to_string(k)).string();
      if (k % 9 == 4 || (folder.name == "b" && k == 20)) {
        failing.insert(path + unpack::temporaryending);
        expected += "Error in writing a file: " + path + " \n";
      } else if (k % 13 == 6 || (folder.name == "a" && k == 19)) {
        taking.insert(path + unpack::temporaryending);
        expected += "Problem! File exists: " + path + " \n";
      } else if (folder.name == "c" && k == 7) {
        expected += "Problem! File exists: " + path + " \n";
      }
    }
  }
  faultplan plan = failwhere([&](std::string_view operation, const std::string& path) {
    return operation == "commit" && failing.contains(path);
  });
  const auto reader = std::this_thread::get_id();
  std::atomic<int> copiesbyreader = 0;
  plan.before = [&](std::string_view operation, const std::string& path) {
    if (operation == "copy" && std::this_thread::get_id() == reader) ++copiesbyreader;
    if (operation != "commit" || !taking.contains(path)) return;
    writefile(path.substr(0, path.size() - std::string(unpack::temporaryending).size()),
              std::string("taken"));
  };
  faultinjection faulty(platform::realfilesystem(), std::move(plan));
  std::ostringstream out;

  EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, faulty, out), 1);

  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(text(base / "a" / "0"), "a");
  EXPECT_EQ(text(base / "c" / "48"), "c");
  EXPECT_EQ(text(base / "c" / "7"), "mine");
  EXPECT_EQ(text(base / "a" / "19"), "taken");
  EXPECT_EQ(fs::file_size(base / "c" / "41"), 400000u);
  EXPECT_FALSE(fs::exists(base / "b" / "20"));
  EXPECT_EQ(copiesbyreader, 0);
}

// A large member's writer reads it from the archive through a handle of its
// own: where that cannot be had, the member gets the archive's line in its
// place among the others, and nothing of it is left.
TEST(Unpack, LargeMemberWhoseArchiveCannotBeOpenedAgainGetsTheArchivesLine) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "out";
  writefile(archive, fixtures::buildarchive({{"f",
                                              {{"a", "small a"},
                                               {"b", std::string(100000, 'b')},
                                               {"c", "small c"},
                                               {"d", std::string(200000, 'd')}}}}));
  int opened = 0;
  faultinjection faulty(platform::realfilesystem(),
                        failwhere([&](std::string_view operation, const std::string& path) {
                          return operation == "openstatus" && path == archive.string() &&
                                 ++opened > 1;
                        }));
  std::ostringstream out;

  EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, faulty, out), 1);

  const std::string line = "Error in reading a file: " + archive.string() + " \n";
  EXPECT_EQ(out.str(), line + line);
  EXPECT_EQ(text(base / "f" / "a"), "small a");
  EXPECT_EQ(text(base / "f" / "c"), "small c");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(base / "f")) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"a", "c"}));
}

#ifdef _WIN32
// Two runs unpacking into one folder: the temporary name the other run holds
// for a moment is waited for, and the member it wrote is left as it is.
TEST(Unpack, TemporaryNameAnotherRunHoldsIsWaitedFor) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive({{"f", {{"a", "x"}}}}));
  const fs::path base = dir.root() / "out";
  const fs::path temporary = base / "f" / "a_unpacking";
  bool started = false;
  faultinjection other(platform::realfilesystem(),
                       hookbefore([&](std::string_view operation, const std::string&) {
                         if (operation == "create" && !started) {
                           writefile(temporary, std::string("x"));
                           started = true;
                         }
                       }));
  int pauses = 0;
  platform::busyretry patient(other, [&](std::chrono::milliseconds) {
    ++pauses;
    if (fs::exists(temporary)) fs::rename(temporary, base / "f" / "a");
  });
  std::ostringstream out;
  EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, patient, out), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(text(base / "f" / "a"), "x");
  EXPECT_FALSE(fs::exists(temporary));
}
#endif

#ifndef _WIN32
// Two runs unpacking into one folder where files go under temporary names:
// the temporary file the other run is writing, locked as it writes it, is
// neither removed as a leftover nor reported, and is waited for.
TEST(Unpack, TemporaryFileAnotherRunWritesIsLeftToIt) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive({{"f", {{"a", "x"}}}}));
  const fs::path base = dir.root() / "out";
  const fs::path temporary = base / "f" / "a_unpacking";
  fs::create_directories(base / "f");
  writefile(temporary, std::string("x"));
  const int other = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  if (::flock(other, LOCK_EX | LOCK_NB) != 0) {
    ::close(other);
    GTEST_SKIP() << "this file system keeps no locks";
  }
  faultrewrites rewrites;
  rewrites.withoutpending = true;
  faultinjection temporarynames(platform::realfilesystem(), rewriting(rewrites));
  int pauses = 0;
  platform::busyretry patient(temporarynames, [&](std::chrono::milliseconds) {
    // The other run gives its file the member's name, and is done.
    if (pauses++ == 0) {
      fs::rename(temporary, base / "f" / "a");
      ::close(other);
    }
  });
  std::ostringstream out;
  EXPECT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()}, patient, out), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(text(base / "f" / "a"), "x");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST(Unpack, WritesNothingThroughALinkOutOfTheBase) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive({{"away", {{"a", "x"}}}, {"home", {{"b", "y"}}}}));
  const fs::path base = dir.root() / "out";
  fs::create_directories(base);
  fs::create_directories(dir.root() / "elsewhere");
  std::error_code made;
  fs::create_directory_symlink(dir.root() / "elsewhere", base / "away", made);
  if (made) GTEST_SKIP() << "no folder links here: " << made.message();

  const ran result = unpackrun(archive, base);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "Error in writing a file: " + (base / "away").string() + " \n");
  EXPECT_TRUE(fs::is_empty(dir.root() / "elsewhere"));
  EXPECT_EQ(text(base / "home" / "b"), "y");
}
#endif

}  // namespace
}  // namespace velkor::testing
