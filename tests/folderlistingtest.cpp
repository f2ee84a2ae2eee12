// A folder's "_folder" siblings are answered from one listing of the folder:
// a name the listing shows missing costs no lookup, any other is looked up by
// its exact spelling, and a folder that cannot be listed is looked up name by
// name as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using platform::foldernames;
using platform::outcome;

TEST(FolderNames, MissingOnlyWhenNoEntryCouldBeTheNameWhateverTheCase) {
  struct {
    std::vector<std::string> entries;
    std::string name;
    bool might;
  } cases[] = {
      {{}, "a.bin_folder", false},
      {{"a.bin", "b.bin", "c.bin_folder"}, "a.bin_folder", false},
      {{"a.bin", "A.BIN_Folder"}, "a.bin_folder", true},
      {{"a.bin_folder"}, "A.BIN_FOLDER", true},
      // Entries outside ASCII may fold to it: long s, Kelvin sign, sharp s.
      {{"\xC5\xBF.bin_folder"}, "s.bin_folder", true},
      {{"\xE2\x84\xAA_folder"}, "k_folder", true},
      {{"stra\xC3\x9F"
        "e_folder"},
       "STRASSE_folder",
       true},
      // ... but not when the ASCII they start or end with differs.
      {{"\xE3\x83\x86.dds", "\xE3\x83\x86.dds_folderx"}, "a.dds_folder", false},
      {{"x\xC3\xA9_folder"}, "y\xC3\xA9_folder", true},
      {{"x\xC3\xA9_folder"}, "ye_folder", false},
      // Names the listing cannot speak for.
      {{}, "caf\xC3\xA9_folder", true},
      {{}, "a/b_folder", true},
      {{}, "a\\b_folder", true},
      {{}, "a_folder.", true},
      {{}, "a_folder ", true},
      {{}, "", true},
  };
  for (const auto& c : cases) {
    foldernames names;
    for (const std::string& entry : c.entries) names.add(entry);
    EXPECT_EQ(names.mightcontain(c.name), c.might) << c.name;
  }
}

// Whether this folder's file system ignores case, as some Linux ones do too.
bool ignorescase(const fs::path& folder) {
  fixtures::writefile(folder / "probe", std::string("x"));
  const bool ignores = fs::exists(folder / "PROBE");
  fs::remove(folder / "probe");
  return ignores;
}

// A hit in the listing is only a maybe: the lookup of the exact name decides,
// and finds a sibling whatever its case where the file system ignores case.
TEST(FolderListing, AHitIsConfirmedByALookupOfTheExactName) {
  scratch dir;
  const fs::path folder = dir.root() / "f";
  fs::create_directories(folder / "A.BIN_FOLDER");
  fixtures::writefile(folder / "a.bin", std::string("a"));
  const outcome otherspelling = ignorescase(folder) ? outcome::ok : outcome::notfound;
  auto entries = platform::realfilesystem().openfolder(folder.string());
  EXPECT_EQ(entries->exists("A.BIN_FOLDER"), outcome::ok);
  EXPECT_EQ(entries->exists("a.bin_folder"), otherspelling);
  EXPECT_EQ(entries->exists("b.bin_folder"), outcome::notfound);
  EXPECT_EQ(entries->exists("a.bin"), outcome::ok);
}

// A listing names every entry as paths inside the tool name it (UTF-8 on
// Windows), "." and ".." left out: what --status reports as not packed.
TEST(FolderListing, ListsEveryEntryByItsExactName) {
  scratch dir;
  const fs::path folder = dir.root() / "f";
  const std::string accented = "caf\xC3\xA9.txt";
  fs::create_directories(folder / "Sub");
  fixtures::writefile(folder / "a.bin", std::string("a"));
  fixtures::writefile(folder / fs::path(std::u8string(accented.begin(), accented.end())),
                      std::string("b"));
  auto listed = platform::realfilesystem().openfolder(utf8(folder))->list();
  ASSERT_TRUE(listed);
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{"Sub", "a.bin", accented}));
  EXPECT_FALSE(platform::realfilesystem().openfolder(utf8(folder / "none"))->list());
}

// Calls through the seam while a tree of members, one of them a nested
// archive unpacked beside it, is rebuilt; the listing fails when asked to.
struct countedrun {
  std::map<std::string, std::uint64_t, std::less<>> calls;
  std::uint64_t total = 0;
  std::string printed;
};

countedrun countrepack(bool listingfails) {
  const auto inner = fixtures::buildarchive({{"deep", {{"leaf.txt", "old leaf"}}}});
  std::vector<fixtures::folder> folders;
  for (const char* name : {"one", "two", "three", "four"}) {
    fixtures::folder f{name, {}};
    for (int k = 0; k < 25; ++k) f.files.push_back({std::to_string(k) + ".bin", "member"});
    folders.push_back(f);
  }
  folders[1].files[7] = {"inner.par", std::string(inner.begin(), inner.end())};
  packcase c(folders);
  const fs::path nested = c.unpacked / "two" / "inner.par_folder";
  fixtures::unpack({{"deep", {{"leaf.txt", "new leaf"}}}}, nested);

  countedrun run;
  faultinjection counting(platform::realfilesystem(),
                          failwhere([&](std::string_view operation, const std::string&) {
                            ++run.calls[std::string(operation)];
                            return listingfails && operation == "list";
                          }));
  run.printed = repack(counting, c.archive, c.unpacked, "nodel");
  run.total = counting.calls();
  const auto rebuilt = fixtures::readfile(nested.parent_path() / "inner.par");
  EXPECT_EQ(fixtures::memberdata(rebuilt, 0), "new leaf") << listingfails;
  return run;
}

TEST(FolderListing, MissingSiblingsCostNoLookupUnlessTheFolderCannotBeListed) {
  const std::uint64_t members = 100 + 1;  // the nested archive's own member too
  for (const bool listingfails : {false, true}) {
    const countedrun run = countrepack(listingfails);
    EXPECT_EQ(run.printed, "") << listingfails;
    // Every "_folder" test is a lookup when the folders cannot be listed;
    // otherwise only the one sibling that is there is looked up.
    EXPECT_EQ(run.calls.at("exists"), listingfails ? members : 1) << listingfails;
    // Each member is opened once, and so is each of the two archives.
    EXPECT_EQ(run.calls.at("openstatus"), members + 2) << listingfails;
    std::cout << (listingfails ? "folders not listed: " : "folders listed: ")
              << static_cast<double>(run.total) / static_cast<double>(members)
              << " calls per member through the seam\n";
  }
}

}  // namespace
}  // namespace velkor::testing
