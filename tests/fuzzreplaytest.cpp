// Replays the fuzz seeds and every input the fuzzer ever found at fault, as
// ordinary tests of the build at hand.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velkor::testing
