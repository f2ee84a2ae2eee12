/*
 * Checks the wrapper that makes chosen calls to the real file system fail, pause or end the
 * process. A plan picks a call by its number or by its operation and path; the wrapper counts the
 * calls made on itself and on the files and folders it hands out, and reports the one it hit. The
 * expected numbers follow the exact order of calls, so a call added to a helper shifts the rows
 * after it.
 */
#include <gtest/gtest.h>

#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

// Calls are numbered from 1, so "fail:0" is refused along with signs, trailing characters, unknown
// words and a pause without an operation.
TEST(FaultInjection, ReadsItsPlan) {
  struct {
    const char* text;
    std::optional<faultplan> plan;
  } cases[] = {
      {"fail:1", failat(1)},
      {"cutoff:250", cutoffat(250)},
      {"fail:0", std::nullopt},
      {"fail:", std::nullopt},
      {"fail:-1", std::nullopt},
      {"fail:3x", std::nullopt},
      {"cut:3", std::nullopt},
      {"", std::nullopt},
      {"pause:removefile", faultplan{faultmode::pause, 0, {}, platform::outcome::failed, {}, {}}},
      {"pause:write:_temp", faultplan{faultmode::pause, 0, {}, platform::outcome::failed, {}, {}}},
      {"pause:", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto plan = parsefaultplan(c.text);
    ASSERT_EQ(plan.has_value(), c.plan.has_value()) << c.text;
    // The assertion above has passed, so neither side has a plan and there is nothing to compare.
    if (!plan) continue;
    EXPECT_EQ(plan->mode, c.plan->mode) << c.text;
    EXPECT_EQ(plan->at, c.plan->at) << c.text;
  }
  // A pause picks the first call of its operation whose path ends so.
  const auto pause = parsefaultplan("pause:write:data.par_temp");
  // The loop compares only mode and number, as two functions cannot be compared, so the path
  // filter is tried by calling it.
  ASSERT_TRUE(pause && pause->where);
  EXPECT_TRUE(pause->where("write", "x/data.par_temp"));
  EXPECT_FALSE(pause->where("write", "x/inner.par_temp"));
  EXPECT_FALSE(pause->where("read", "x/data.par_temp"));
}

// Writes a file through the seam and copies it, one call at a time.
std::uint64_t copyonce(platform::filesystem& fs, const fs::path& root) {
  const std::string from = (root / "from").string();
  const std::string to = (root / "to").string();
  fixtures::writefile(from, std::string(3000, 'x'));
  auto input = fs.openstatus(from).file;                                  // 1
  auto output = fs.create(to, platform::createkind::temporary, {}).file;  // 2
  // Faults 1 and 2 end here, before a null file could be used.
  if (!input || !output) return 0;
  // No result is checked from here on, so that a failed copy still lets the later calls run.
  output->copyfrom(*input, 0, 0, 3000);  // 3, and its read 4 and write 5
  output->flush();                       // 6
  output->close();                       // 7
  return fs.status(to).size;             // 8
}

TEST(FaultInjection, CountsEveryCallTheFilesMakeToo) {
  scratch dir;
  // An empty plan makes nothing fail and only counts.
  faultinjection counting(platform::realfilesystem(), {});
  EXPECT_EQ(copyonce(counting, dir.root()), 3000u);
  EXPECT_EQ(counting.calls(), 8u);
  EXPECT_FALSE(counting.hit().has_value());
}

// A failing write leaves half its data behind, 1500 of 3000 bytes, as a disk that fills up may.
// Faults in flush, close or status come after the data is written, so the whole file is there.
TEST(FaultInjection, FailsTheChosenCallLikeADisk) {
  struct {
    std::uint64_t at;
    const char* operation;
    std::uint64_t copied;  // bytes in "to" afterwards
  } cases[] = {
      {1, "openstatus", 0}, {2, "create", 0},   {3, "copy", 0},     {4, "read", 0},
      {5, "write", 1500},   {6, "flush", 3000}, {7, "close", 3000}, {8, "status", 3000},
  };
  for (const auto& c : cases) {
    // A new folder and a new wrapper for each row, so that counting starts at 1 and no earlier
    // copy is measured.
    scratch dir;
    faultinjection faulty(platform::realfilesystem(), failat(c.at));
    copyonce(faulty, dir.root());
    ASSERT_TRUE(faulty.hit().has_value()) << c.at;
    EXPECT_EQ(faulty.hit()->operation, c.operation);
    const auto to = dir.root() / "to";
    EXPECT_EQ(fs::exists(to) ? fs::file_size(to) : 0u, c.copied) << c.operation;
  }
}

// Lookups through an open folder count under the whole path; a folder that
// fails to open still answers, path by path, through the seam.
TEST(FaultInjection, FolderLookupsAreCountedUnderTheirWholePath) {
  scratch dir;
  const std::string folder = (dir.root() / "f").string();
  const std::string member = (dir.root() / "f" / "a.bin").string();
  fs::create_directories(folder);
  fixtures::writefile(member, std::string("abc"));
  struct {
    std::uint64_t at;
    const char* operation;
    const std::string& path;
    bool read;  // whether the member could still be opened and read
    std::uint64_t calls;
  } cases[] = {
      {1, "openfolder", folder, true, 3},
      {2, "openstatus", member, false, 2},
      {3, "read", member, false, 3},
  };
  for (const auto& c : cases) {
    faultinjection faulty(platform::realfilesystem(), failat(c.at));
    auto entries = faulty.openfolder(folder);                          // 1
    // Used without a null test: even when opening the folder fails, an object comes back that can
    // look files up.
    const platform::openedfile opened = entries->openstatus("a.bin");  // 2
    std::vector<std::uint8_t> content(3);
    // When the lookup fails there is no file, so the read is never made and the count stops at 2
    // instead of 3.
    const bool read = opened.file && opened.file->readexact(0, content);  // 3
    EXPECT_EQ(faulty.calls(), c.calls) << c.operation;
    ASSERT_TRUE(faulty.hit().has_value()) << c.operation;
    EXPECT_EQ(faulty.hit()->operation, c.operation);
    EXPECT_EQ(faulty.hit()->path, c.path);
    EXPECT_EQ(read, c.read) << c.operation;
  }
}

TEST(FaultInjection, FailedQueriesAreFailuresNotAbsence) {
  scratch dir;
  const std::string there = (dir.root() / "there").string();
  fixtures::writefile(there, std::string("x"));
  // Only call 1 fails. The status query is call 2 and gets through, while the removal needs a
  // wrapper of its own to be call 1 again.
  faultinjection faulty(platform::realfilesystem(), failat(1));
  EXPECT_EQ(faulty.exists(there), platform::outcome::failed);
  EXPECT_EQ(faulty.status(there).result, platform::outcome::ok);
  faultinjection failingremoval(platform::realfilesystem(), failat(1));
  EXPECT_EQ(failingremoval.remove(there, platform::always()), platform::outcome::failed);
  EXPECT_TRUE(fs::exists(there));
}

TEST(FaultInjection, CutOffEndsTheProcessMidWrite) {
  // One path known to both sides: where death tests start the test afresh
  // in a new process (Windows), its scratch folder would be another.
  const fs::path to = fs::temp_directory_path() / "velkor-cutoff-midwrite";
  fs::remove(to);
  // The block runs in a child process, which the cutoff ends. Creating the file is call 1 and the
  // write is call 2, so half of the 4000 bytes arrive and the parent finds 2000.
  EXPECT_EXIT(
      {
        faultinjection cutting(platform::realfilesystem(), cutoffat(2));
        auto output = cutting.create(to.string(), platform::createkind::temporary, {}).file;
        const std::vector<std::uint8_t> data(4000, 'x');
        output->writeall(0, data);
      },
      ::testing::ExitedWithCode(cutoffexitcode), "");
  EXPECT_EQ(fs::file_size(to), 2000u);
  fs::remove(to);
}

}  // namespace
}  // namespace velkor::testing
