// Every file-system call of an unpack made to fail in turn, and the run cut
// off at every call in turn: no member's name ever holds anything but the
// member's whole bytes, the archive is only read, and running again finishes
// the tree. Both where new files take their name through their own handle
// (without a name until then on Linux) and where they are closed under a
// temporary name and moved.
#include <gtest/gtest.h>

#include "cli/run.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "tests/support/process.h"
#include "tests/support/withoutpending.h"
#include "unpack/unpack.h"

#ifndef VELKOR_FAULTABLE
#error "VELKOR_FAULTABLE names the tool built on the fault-injection seam"
#endif

namespace velkor::testing {
namespace {

std::string asmember(const std::vector<fixtures::folder>& folders) {
  const auto bytes = fixtures::buildarchive(folders);
  return {bytes.begin(), bytes.end()};
}

// alpha holds members of 0, 1 and 2049 bytes and inner.par (deep: 2048
// bytes); beta holds one that is already unpacked, with the same bytes.
struct unpackfixture {
  std::vector<fixtures::folder> inner = {{"deep", {{"edge.bin", std::string(2048, 'e')}}}};
  std::vector<fixtures::folder> outer = {{"alpha",
                                          {{"zero.bin", ""},
                                           {"one.bin", "1"},
                                           {"over.bin", std::string(2049, 'o')},
                                           {"inner.par", asmember(inner)}}},
                                         {"beta", {{"there.txt", "already there"}}}};

  void layout(const fs::path& root) const {
    fixtures::writefile(root / "data.par", fixtures::buildarchive(outer));
    fixtures::unpack({{"beta", {{"there.txt", "already there"}}}}, root / "out");
  }
  std::map<std::string, std::string> expected() const {
    scratch dir;
    fixtures::unpack(outer, dir.root());
    fixtures::unpack(inner, dir.root() / "alpha" / "inner.par_folder");
    return snapshot(dir.root());
  }
};

const unpackfixture fixture;

std::vector<std::string> arguments(const fs::path& root) {
  return {"velkor", "--unpack", (root / "data.par").string(), (root / "out").string()};
}

// Whatever stands under a member's name is the whole member; only unpack's
// own temporary files may hold less.
void expectnopartialfile(const fs::path& root) {
  const auto want = fixture.expected();
  EXPECT_EQ(fixtures::readfile(root / "data.par"), fixtures::buildarchive(fixture.outer));
  if (!fs::exists(root / "out")) return;
  for (const auto& [name, what] : snapshot(root / "out")) {
    if (name.ends_with(unpack::temporaryending)) continue;
    ASSERT_TRUE(want.contains(name)) << name;
    EXPECT_EQ(what, want.at(name)) << name;
  }
}

void expectfinishedbyacleanrun(const fs::path& root) {
  std::ostringstream out;
  EXPECT_EQ(cli::run(arguments(root), platform::realfilesystem(), out), cli::exitdone);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(snapshot(root / "out"), fixture.expected());
}

// The file system a sweep runs on: the real one, or the real one as if it
// kept no file without a name (on Windows, as if it renamed no open file).
struct sweepsystem {
  const char* name;
  bool pending;
};

void PrintTo(const sweepsystem& system, std::ostream* out) { *out << system.name; }

class UnpackSweep : public ::testing::TestWithParam<sweepsystem> {
 protected:
  platform::filesystem& system() {
    return GetParam().pending ? platform::realfilesystem() : temporarynames_;
  }

 private:
  withoutpending temporarynames_{platform::realfilesystem()};
};

std::uint64_t cleanruncalls(platform::filesystem& system) {
  scratch dir;
  fixture.layout(dir.root());
  faultinjection counting(system, {});
  std::ostringstream out;
  EXPECT_EQ(cli::run(arguments(dir.root()), counting, out), cli::exitdone);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(snapshot(dir.root() / "out"), fixture.expected());
  return counting.calls();
}

TEST_P(UnpackSweep, EveryCallFailingInTurnLosesNothing) {
  const std::uint64_t count = cleanruncalls(system());
  ASSERT_GT(count, 20u);
  for (std::uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    scratch dir;
    fixture.layout(dir.root());
    faultinjection faulty(system(), failat(n));
    std::ostringstream out;
    const int exitcode = cli::run(arguments(dir.root()), faulty, out);
    ASSERT_TRUE(faulty.hit().has_value());
    const faultcall& hit = *faulty.hit();
    SCOPED_TRACE(hit.operation + " " + hit.path + "\n" + out.str());
    expectnopartialfile(dir.root());
    if (hit.operation == "openfolder" || hit.operation == "list" ||
        hit.operation == "createpending") {
      // Looked up name by name instead, or written under a temporary name.
      EXPECT_EQ(exitcode, cli::exitdone);
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_EQ(exitcode, cli::exitproblem);
      const std::string printed = out.str();
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    }
    expectfinishedbyacleanrun(dir.root());
  }
  std::cout << "[ sweep    ] " << count << " calls of an unpack failed in turn\n";
}

TEST_P(UnpackSweep, EveryCallCutOffInTurnLosesNothing) {
  const std::uint64_t count = cleanruncalls(system());
  const std::string pending = GetParam().pending ? "yes" : "no";
  for (std::uint64_t n = 1; n <= count + 1; ++n) {
    SCOPED_TRACE("cut off at call " + std::to_string(n) + " of " + std::to_string(count));
    scratch dir;
    fixture.layout(dir.root());
    std::vector<std::string> command = arguments(dir.root());
    command[0] = VELKOR_FAULTABLE;
    const auto result = runprogram(
        command, {"VELKOR_FAULT=cutoff:" + std::to_string(n), "VELKOR_PENDING=" + pending});
    if (n > count) {
      EXPECT_EQ(result.exitcode, cli::exitdone);
      EXPECT_EQ(snapshot(dir.root() / "out"), fixture.expected());
      break;
    }
    ASSERT_EQ(result.exitcode, cutoffexitcode) << result.output;
    expectnopartialfile(dir.root());
    expectfinishedbyacleanrun(dir.root());
  }
  std::cout << "[ sweep    ] " << count << " cut-offs of an unpack\n";
}

INSTANTIATE_TEST_SUITE_P(Systems, UnpackSweep,
                         ::testing::Values(sweepsystem{"PendingFiles", true},
                                           sweepsystem{"TemporaryNames", false}),
                         [](const ::testing::TestParamInfo<sweepsystem>& system) {
                           return std::string(system.param.name);
                         });

}  // namespace
}  // namespace velkor::testing
