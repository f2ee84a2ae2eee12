/*
 * Checks the reading of an archive's header and tables from both sides: a well-formed archive
 * reads back as it was built, and one with a broken field or name comes out as damaged. The
 * archives are built in memory from one constant layout, and each case spoils a single value in a
 * fresh copy, so a failure points at one rule. The block length is worked out from a bare header,
 * without an archive.
 */
#include <gtest/gtest.h>

#include "format/tables.h"
#include "tools/fixture.h"

using namespace velkor::format;
using velkor::fixtures::buildarchive;

namespace {

readoutcome readoutcomeof(const std::vector<std::uint8_t>& bytes) {
  velkor::fixtures::memoryfile file(bytes);
  return readtables(file, bytes.size()).result;
}

// Two files, then one: uneven counts, so that a mix-up of folder index, file index and local count
// shows.
const std::vector<velkor::fixtures::folder> twofolders = {
    {"alpha", {{"a.bin", "A"}, {"b.bin", "BB"}}},
    {"beta", {{"c.bin", std::string(3000, 'c')}}},
};

}  // namespace

TEST(Tables, ReadsWhatTheBuilderWrote) {
  const auto bytes = buildarchive(twofolders);
  velkor::fixtures::memoryfile file(bytes);
  const auto read = readtables(file, bytes.size());
  ASSERT_EQ(read.result, readoutcome::ok);
  const auto& tables = read.tables;
  EXPECT_EQ(tables.numberoffolders(), 2u);
  EXPECT_EQ(tables.numberoffiles(), 3u);
  EXPECT_EQ(tables.dataoffset(), 2048u);
  EXPECT_EQ(tables.foldername(1), "beta");
  // File indexes run on across folders: alpha takes 0 and 1, so beta starts at 2.
  EXPECT_EQ(tables.localindex(1), 2u);
  EXPECT_EQ(tables.localcount(0), 2u);
  EXPECT_EQ(tables.filename(2), "c.bin");
  EXPECT_EQ(tables.filefield(1, sizeat), 2u);
}

// A file record takes 32 bytes, and the table's end is rounded up to a multiple of 2048: 1984 + 2
// * 32 is 2048 and stays, 2017 + 32 is 2049 and gives 4096. A result of 0 means there is no usable
// block. The sum needs 64 bits: 0xFFFFFFF0 + 32 cut to 32 bits would be 16 and pass for a block of
// 2048.
TEST(Tables, TableBlockLengthFollowsFileTableEnd) {
  std::vector<std::uint8_t> header(32, 0);
  struct {
    std::uint32_t filesoffset, files;
    std::uint64_t length, block;
  } cases[] = {
      {2048 - 64, 2, 4096, 2048},      // ends exactly at 2048
      {2049 - 32, 1, 4096, 4096},      // one byte more takes the next boundary
      {0, 0, 4096, 0},                 // a block that cannot hold the header
      {32, 1, 2047, 0},                // a block longer than the archive
      {0xFFFFFFF0, 1, 1u << 31, 0},    // the table end wraps past 32 bits
      {0xFFFFF801, 0, 0xFFFFFFFF, 0},  // rounds up to 4 GiB, past 32 bits
  };
  for (const auto& c : cases) {
    velkor::fixtures::putfield(header, filesoffsetat, c.filesoffset);
    velkor::fixtures::putfield(header, numberoffilesat, c.files);
    EXPECT_EQ(tableblocklength(header, c.length), c.block) << c.filesoffset << " " << c.files;
  }
}

TEST(Tables, RefusesDamagedTables) {
  const auto good = buildarchive(twofolders);
  // Folder records are 32 bytes too, so this is beta's, and 32 less is the start of the folder
  // table.
  const std::uint32_t folderrecord1 = velkor::fixtures::field(good, foldersoffsetat) + 32;
  struct damage {
    const char* what;
    std::uint64_t at;
    std::uint32_t value;
  };
  // Beta starts at file 2, so a count of 2 would end at 4, past the three files. A start of
  // 0xFFFFFFFF plus its one file is 0 in 32 bits, which a wrapped sum would let through.
  const damage cases[] = {
      {"folder count of 0xFFFFFFFF", numberoffoldersat, 0xFFFFFFFF},
      {"folder table past the block", foldersoffsetat, 2040},
      {"file count past the block", numberoffilesat, 1000},
      {"file table over the header", filesoffsetat, 8},
      {"file table over the name slots", filesoffsetat, 64},
      {"file table over the folder table", filesoffsetat, folderrecord1 - 32},
      {"range past the file count", folderrecord1 + localcountat, 2},
      {"range start wraps", folderrecord1 + localindexat, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    velkor::fixtures::putfield(bytes, c.at, c.value);
    EXPECT_EQ(readoutcomeof(bytes), readoutcome::damaged) << c.what;
  }
  // One byte short of the 32-byte header.
  EXPECT_EQ(readoutcomeof(std::vector<std::uint8_t>(good.begin(), good.begin() + 31)),
            readoutcome::damaged);
}

TEST(Tables, RefusesNamesThatLeaveTheBaseFolder) {
  for (const char* name : {"..", "../x", "a/../b", "a\\..", "/etc", "\\x", "C:", "c:\\x", "a:b"}) {
    EXPECT_FALSE(safename(name)) << name;
    auto folders = twofolders;
    folders[1].files[0].name = name;
    EXPECT_EQ(readoutcomeof(buildarchive(folders)), readoutcome::damaged) << name;
    // Puts the good file name back, so that the folder name alone can cause the refusal.
    folders = twofolders;
    folders[0].name = name;
    EXPECT_EQ(readoutcomeof(buildarchive(folders)), readoutcome::damaged) << name;
  }
  // Dots matter only as a whole part "..", and a colon only as the second character: "a:b" is
  // refused above, "ab:c" is not.
  for (const char* name : {"", ".", "a/b", "a\\b", "...", "..x", "x..", "ab:c"}) {
    EXPECT_TRUE(safename(name)) << name;
  }
}
