// Replays the fuzz seeds and every input the fuzzer ever found at fault, as
// ordinary tests of the build at hand; and checks the oracle that judges them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "cli/run.h"
#include "fuzz/oracle.h"
#include "fuzz/repackinput.h"
#include "scratch.h"

#ifndef VELKOR_FUZZ_DIR
#error "VELKOR_FUZZ_DIR names the folder holding corpus/ and regressions/"
#endif

namespace velkor::testing {
namespace {

TEST(FuzzReplay, SeedsAndFindingsRunWholeInsideTheirFolder) {
  int inputs = 0;
  for (const char* set : {"corpus", "regressions"}) {
    const fs::path folder = fs::path(VELKOR_FUZZ_DIR) / set;
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      scratch dir;
      const auto input = fixtures::readfile(entry.path());
      EXPECT_EQ(fuzzing::repackinput(input, dir.root()), "") << entry.path();
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0);
}

// The oracle the fault sweep and the fuzz target judge runs by: silent on a
// run that kept everything, and it tells every way of losing an edit.
TEST(FuzzOracle, TellsAKeptEditFromALostOne) {
  const std::vector<fixtures::folder> inner = {{"deep", {{"leaf.txt", "old leaf"}}}};
  const auto innerbytes = fixtures::buildarchive(inner);
  const std::vector<fixtures::folder> outer = {
      {"a",
       {{"inner.par", std::string(innerbytes.begin(), innerbytes.end())}, {"x.bin", "old x"}}}};
  const auto outerbytes = fixtures::buildarchive(outer);
  const struct {
    const char* what;
    const char* ndelete;
    std::function<void(const fs::path& root)> spoil;  // after the run
    bool lost;
  } cases[] = {
      {"a whole run with del", "del", [](const fs::path&) {}, false},
      {"a whole run with nodel", "nodel", [](const fs::path&) {}, false},
      {"the old archive back after del removed the edits", "del",
       [&](const fs::path& root) { fixtures::writefile(root / "data.par", outerbytes); }, true},
      {"the old nested archive in its parent after del removed its edits", "del",
       [&](const fs::path& root) {
         // "new leaf" is as long as "old leaf": the old nested archive fits
         // its rebuild's place in the parent.
         auto archive = fixtures::readfile(root / "data.par");
         const auto record = fixtures::filerecord(archive, 0);
         ASSERT_EQ(record.size, innerbytes.size());
         std::copy(innerbytes.begin(), innerbytes.end(), archive.begin() + record.offset);
         fixtures::writefile(root / "data.par", archive);
       },
       true},
      {"a record that lost its edit", "nodel",
       [](const fs::path& root) {
         auto archive = fixtures::readfile(root / "data.par");
         const auto record = fixtures::filerecord(archive, 1);
         archive[record.offset] ^= 1;
         fixtures::writefile(root / "data.par", archive);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    fixtures::writefile(dir.root() / "data.par", outerbytes);
    fixtures::unpack(outer, dir.root() / "data");
    fixtures::unpack(inner, dir.root() / "data/a/inner.par_folder");
    fixtures::writefile(dir.root() / "data/a/x.bin", std::string("new x"));
    fixtures::writefile(dir.root() / "data/a/inner.par_folder/deep/leaf.txt",
                        std::string("new leaf"));
    const auto before =
        fuzzing::observe((dir.root() / "data.par").string(), (dir.root() / "data").string());
    std::ostringstream out;
    ASSERT_EQ(cli::run({"velkor", (dir.root() / "data.par").string(),
                        (dir.root() / "data").string(), c.ndelete},
                       platform::realfilesystem(), out),
              cli::exitdone)
        << out.str();
    c.spoil(dir.root());
    EXPECT_EQ(fuzzing::checkrun(before, (dir.root() / "data.par").string()).empty(), !c.lost);
  }
}

}  // namespace
}  // namespace velkor::testing
