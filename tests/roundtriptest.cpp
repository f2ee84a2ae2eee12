// Unpack, then rebuild at once: every record a folder lists holds the same
// content as before, and an archive velkor wrote comes back byte for byte.
#include <gtest/gtest.h>

#include "cli/run.h"
#include "format/nested.h"
#include "fuzz/oracle.h"
#include "scratch.h"

namespace velkor::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::buildarchive;
using fixtures::folder;
using fixtures::readfile;

std::string asmember(const std::vector<folder>& folders) {
  const auto archive = buildarchive(folders);
  return {archive.begin(), archive.end()};
}

int runvelkor(const std::vector<std::string>& arguments, std::string& printed) {
  std::ostringstream out;
  std::vector<std::string> command = {"velkor"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const int status = cli::run(command, platform::realfilesystem(), out);
  printed += out.str();
  return status;
}

// A record field changed in place, in a folder's first record or any other.
bytes withfield(bytes archive, std::uint32_t file, std::uint32_t at, std::uint32_t value) {
  fixtures::putfield(archive, fixtures::field(archive, format::filesoffsetat) + 32u * file + at,
                     value);
  return archive;
}

bytes withfolderfield(bytes archive, std::uint32_t folderindex, std::uint32_t at,
                      std::uint32_t value) {
  fixtures::putfield(
      archive, fixtures::field(archive, format::foldersoffsetat) + 32u * folderindex + at, value);
  return archive;
}

// A long chain of nested archives with long names: paths past 260 characters.
std::string longchain(int levels) {
  std::string member = asmember({{"bottom_folder_with_a_long_name", {{"leaf.txt", "leaf"}}}});
  for (int level = 0; level < levels; ++level) {
    member = asmember({{"folder_with_a_rather_long_name_" + std::to_string(level),
                        {{"archive_with_a_rather_long_name.par", member}, {"note", "n"}}}});
  }
  return member;
}

struct roundtripcase {
  const char* what;
  bytes archive;
  bool velkorwrote;  // laid out as velkor writes: must come back byte for byte
};

std::vector<roundtripcase> cases() {
  const std::vector<folder> sample = {
      {"scripts", {{"hello.txt", "hello"}, {"empty.bin", ""}}},
      {"models",
       {{"mesh.bin", std::string(3000, 'm')},
        {"inner.par", asmember({{"sounds", {{"shot.wav", std::string(2049, 's')}}}})}}},
      {"empty", {}}};
  const bytes plain = buildarchive(sample);
  // Compressed: 5 bytes stored for 9 unpacked.
  bytes compressed =
      withfield(withfield(plain, 0, format::compressedat, 0x10), 0, format::sizeat, 9);
  const std::string innercompressed =
      asmember({{"sounds", {{"shot.wav", "packed"}, {"b.wav", "bb"}}}});
  bytes nestedcompressed = buildarchive({{"f", {{"inner.par", innercompressed}}}});
  {
    // The flag on the nested archive's own record.
    const std::uint32_t innerstart = fixtures::filerecord(nestedcompressed, 0).offset;
    const std::uint32_t innerrecords =
        innerstart + fixtures::field(nestedcompressed, innerstart + format::filesoffsetat);
    fixtures::putfield(nestedcompressed, innerrecords + format::compressedat, 7);
  }
  return {
      {"velkor's own layout", plain, true},
      {"a compressed record", compressed, false},
      {"a compressed record inside a nested archive", nestedcompressed, false},
      {"a record two folders list",
       withfolderfield(buildarchive({{"a", {{"x", "x"}}}, {"b", {{"y", "y"}}}}), 1,
                       format::localindexat, 0),
       false},
      {"a record no folder lists",
       withfolderfield(buildarchive({{"a", {{"x", "x"}, {"y", "y"}}}}), 0, format::localcountat, 1),
       true},
      {"names in the ANSI code page", buildarchive({{"caf\xE9", {{"na\xEFve.txt", "accents"}}}}),
       true},
      {"paths past 260 characters",
       [] {
         const std::string chain = longchain(3);
         return bytes(chain.begin(), chain.end());
       }(),
       true},
  };
}

// Names that are no UTF-8 are bytes on Linux, and file systems that store
// names as Unicode (exFAT, NTFS through FUSE) refuse them.
bool holdsthenames(const roundtripcase& c, const scratch& dir) {
#ifdef _WIN32
  (void)c;
  (void)dir;
  return true;
#else
  if (std::string(c.what) != "names in the ANSI code page") return true;
  std::error_code made;
  fs::create_directory(dir.root() / "caf\xE9", made);
  return !made;
#endif
}

TEST(RoundTrip, UnpackThenRebuildKeepsEveryListedRecordsContent) {
  for (const roundtripcase& c : cases()) {
    SCOPED_TRACE(c.what);
    scratch dir;
    if (!holdsthenames(c, dir)) continue;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    fixtures::writefile(archive, c.archive);
    std::string printed;
    ASSERT_EQ(runvelkor({"--unpack", archive.string(), base.string()}, printed), 0) << printed;
    runvelkor({archive.string(), base.string(), "nodel"}, printed);
    const bytes rebuilt = readfile(archive);
    EXPECT_EQ(fuzzing::samecontent(c.archive, rebuilt), "");
    if (c.velkorwrote) {
      EXPECT_EQ(rebuilt, c.archive);
    }
  }
}

TEST(RoundTrip, RebuildWithDelLeavesNothingOfAnUnpackedTree) {
  for (const roundtripcase& c : cases()) {
    if (std::string(c.what) == "a record two folders list") continue;  // one copy stays
    SCOPED_TRACE(c.what);
    scratch dir;
    if (!holdsthenames(c, dir)) continue;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    fixtures::writefile(archive, c.archive);
    std::string printed;
    ASSERT_EQ(runvelkor({"--unpack", archive.string(), base.string()}, printed), 0) << printed;
    EXPECT_EQ(runvelkor({archive.string(), base.string(), "del"}, printed), 0) << printed;
    EXPECT_EQ(fuzzing::samecontent(c.archive, readfile(archive)), "");
    EXPECT_TRUE(fs::is_empty(base));
  }
}

}  // namespace
}  // namespace velkor::testing
