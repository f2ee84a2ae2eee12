/*
 * Checks the fault-injecting file system that other tests rely on: how it reads a plan from text,
 * which calls it counts, and what a struck or cut-off call leaves on disk. Files opened through it
 * share its counter, so a single number can pick out a lookup, a copy or a flush. copyonce makes a
 * fixed series of six calls, which lets the tests name the operation behind each number.
 * copyrecording sits below the seam instead and sees what is passed down to the real files.
 */
#include <gtest/gtest.h>

#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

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
    // Stops here on a mismatch, since the comparisons below read both plans. Calls are counted
    // from 1, which is why "fail:0" is refused along with missing, negative and trailing text.
    ASSERT_EQ(plan.has_value(), c.plan.has_value()) << c.text;
    if (!plan) continue;
    // Only mode and number are compared, and a pause has number 0. What a pause waits for is a
    // predicate, so it is tested below by calling it.
    EXPECT_EQ(plan->mode, c.plan->mode) << c.text;
    EXPECT_EQ(plan->at, c.plan->at) << c.text;
  }
  // A pause picks the first call of its operation whose path ends so.
  const auto pause = parsefaultplan("pause:write:data.par_temp");
  ASSERT_TRUE(pause && pause->where);
  EXPECT_TRUE(pause->where("write", "x/data.par_temp"));
  // The operation must match and the path must end in the whole given text: "x/inner.par_temp"
  // shares only ".par_temp" with it and is not picked.
  EXPECT_FALSE(pause->where("write", "x/inner.par_temp"));
  EXPECT_FALSE(pause->where("read", "x/data.par_temp"));
}

// Writes a file through the seam and copies it, one call at a time.
std::uint64_t copyonce(platform::filesystem& fs, const fs::path& root) {
  const std::string from = (root / "from").string();
  const std::string to = (root / "to").string();
  // Written directly and not through the seam, so this does not count as a call.
  fixtures::writefile(from, std::string(3000, 'x'));
  auto input = fs.openstatus(from).file;                              // 1
  auto output = fs.create(to, platform::createkind::temporary).file;  // 2
  // A strike on call 1 or 2 ends the series here. Later results are ignored on purpose, so that
  // after a failed copy the flush, close and status calls are still made.
  if (!input || !output) return 0;
  output->copyfrom(*input, 0, 0, 3000);  // 3
  output->flush();                       // 4
  output->close();                       // 5
  return fs.status(to).size;             // 6
}

TEST(FaultInjection, CountsEveryCallTheFilesMakeToo) {
  scratch dir;
  // An empty plan strikes nothing, so the seam only counts.
  faultinjection counting(platform::realfilesystem(), {});
  EXPECT_EQ(copyonce(counting, dir.root()), 3000u);
  EXPECT_EQ(counting.calls(), 6u);
  EXPECT_FALSE(counting.hit().has_value());
}

TEST(FaultInjection, FailsTheChosenCallLikeADisk) {
  struct {
    std::uint64_t at;
    const char* operation;
    // A struck copy gets half way, 1500 of 3000 bytes, as on a disk that fills up. Strikes on
    // later calls find all 3000 bytes already written.
    std::uint64_t copied;  // bytes in "to" afterwards
  } cases[] = {
      {1, "openstatus", 0}, {2, "create", 0},   {3, "copy", 1500},
      {4, "flush", 3000},   {5, "close", 3000}, {6, "status", 3000},
  };
  for (const auto& c : cases) {
    scratch dir;
    faultinjection faulty(platform::realfilesystem(), failat(c.at));
    copyonce(faulty, dir.root());
    ASSERT_TRUE(faulty.hit().has_value()) << c.at;
    EXPECT_EQ(faulty.hit()->operation, c.operation);
    const auto to = dir.root() / "to";
    // When the open or the create is struck there is no "to" at all, which counts as 0 bytes.
    EXPECT_EQ(fs::exists(to) ? fs::file_size(to) : 0u, c.copied) << c.operation;
  }
}

// The file system below the seam, telling which input file each copy was
// handed and which one it opened.
class copyrecording final : public platform::forwardingfilesystem {
 public:
  using forwardingfilesystem::forwardingfilesystem;
  platform::openedfile openstatus(const std::string& path) override {
    platform::openedfile opened = inner_.openstatus(path);
    // Kept only to compare addresses. The caller owns the file and may have closed it by the time
    // opened() is asked, so the pointer must not be followed.
    opened_ = opened.file.get();
    return opened;
  }
  platform::createdfile create(const std::string& path, platform::createkind kind) override {
    platform::createdfile made = inner_.create(path, kind);
    // Wraps the new file so that its copies are recorded too; a failed create has no file to wrap.
    if (made.file) made.file = std::make_unique<output>(std::move(made.file), copiedfrom_);
    return made;
  }
  const platform::inputfile* opened() const { return opened_; }
  const std::vector<const platform::inputfile*>& copiedfrom() const { return copiedfrom_; }

 private:
  class output final : public platform::forwardingoutput {
   public:
    output(std::unique_ptr<platform::outputfile> inner,
           std::vector<const platform::inputfile*>& copiedfrom)
        : forwardingoutput(std::move(inner)), copiedfrom_(copiedfrom) {}
    platform::copyresult copyfrom(platform::inputfile& from, std::uint64_t fromoffset,
                                  std::uint64_t tooffset, std::uint64_t length) override {
      copiedfrom_.push_back(&from);
      return forwardingoutput::copyfrom(from, fromoffset, tooffset, length);
    }

   private:
    // Refers to the vector in the enclosing copyrecording, which must therefore outlive every
    // output it hands out.
    std::vector<const platform::inputfile*>& copiedfrom_;
  };
  const platform::inputfile* opened_ = nullptr;
  std::vector<const platform::inputfile*> copiedfrom_;
};

// A copy is the inner file's own, from the file the inner system opened:
// the copy a run ships (the kernel's, where the system offloads it), one
// call whether it goes through or is struck.
TEST(FaultInjection, CopyIsTheInnerFilesOwnFromItsOwnInput) {
  // 0 stands for no strike and 3 for the copy, the third call of copyonce.
  for (const std::uint64_t strike : {0u, 3u}) {
    scratch dir;
    copyrecording below(platform::realfilesystem());
    faultinjection seam(below, strike == 0 ? faultplan{} : failat(strike));
    copyonce(seam, dir.root());
    EXPECT_EQ(seam.calls(), 6u) << strike;
    ASSERT_NE(below.opened(), nullptr);
    // Exactly one copy must arrive, and its input must be the very object opened below, not a
    // wrapper the seam put around it. A copy split into pieces would add entries, and a wrapper
    // would have another address.
    EXPECT_EQ(below.copiedfrom(), std::vector{below.opened()}) << strike;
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
  // A struck openfolder still allows the lookup and the read, so all 3 calls are made. A struck
  // lookup gives no file, so the read is skipped and the count stays at 2. A struck read is itself
  // call 3.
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
    const platform::openedfile opened = entries->openstatus("a.bin");  // 2
    std::vector<std::uint8_t> content(3);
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
  faultinjection faulty(platform::realfilesystem(), failat(1));
  EXPECT_EQ(faulty.exists(there), platform::outcome::failed);
  // The plan strikes call 1 only, so the second query on the same seam gets the true answer. The
  // removal below needs a new seam, whose count starts afresh.
  EXPECT_EQ(faulty.status(there).result, platform::outcome::ok);
  faultinjection failingremoval(platform::realfilesystem(), failat(1));
  EXPECT_EQ(failingremoval.remove(there, platform::always()), platform::outcome::failed);
  // A removal reported as failed must not have happened.
  EXPECT_TRUE(fs::exists(there));
}

TEST(FaultInjection, CutOffEndsTheProcessMidWrite) {
  // One path known to both sides: where death tests start the test afresh
  // in a new process (Windows), its scratch folder would be another.
  const fs::path to = fs::temp_directory_path() / "velkor-cutoff-midwrite";
  // The name is fixed, so a file left by an earlier run could otherwise be measured in place of
  // this one.
  fs::remove(to);
  EXPECT_EXIT(
      {
        faultinjection cutting(platform::realfilesystem(), cutoffat(2));
        auto output = cutting.create(to.string(), platform::createkind::temporary).file;
        const std::vector<std::uint8_t> data(4000, 'x');
        output->writeall(0, data);
      },
      ::testing::ExitedWithCode(cutoffexitcode), "");
  // The process ends in call 2, the write, with half of the 4000 bytes on disk. The check stands
  // outside the death test because the child that wrote them is gone.
  EXPECT_EQ(fs::file_size(to), 2000u);
  fs::remove(to);
}

TEST(FaultInjection, CutOffEndsTheProcessMidCopy) {
  const fs::path from = fs::temp_directory_path() / "velkor-cutoff-midcopy-from";
  const fs::path to = fs::temp_directory_path() / "velkor-cutoff-midcopy";
  // Written before the seam exists, so the open is call 1, the create call 2 and the copy call 3,
  // where the process ends.
  fixtures::writefile(from, std::string(4000, 'x'));
  fs::remove(to);
  EXPECT_EXIT(
      {
        faultinjection cutting(platform::realfilesystem(), cutoffat(3));
        auto input = cutting.openstatus(from.string()).file;
        auto output = cutting.create(to.string(), platform::createkind::temporary).file;
        output->copyfrom(*input, 0, 0, 4000);
      },
      ::testing::ExitedWithCode(cutoffexitcode), "");
  // A copy is cut off half way just as a write is: 2000 of 4000 bytes.
  EXPECT_EQ(fs::file_size(to), 2000u);
  fs::remove(to);
  fs::remove(from);
}

}  // namespace
}  // namespace velkor::testing
