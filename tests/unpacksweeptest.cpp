// Every file-system call of an unpack made to fail in turn, and the run cut
// off at every call in turn: no member's name ever holds anything but the
// member's whole bytes, the archive is only read, and running again finishes
// the tree. Both where new files take their name through their own handle
// (without a name until then on Linux) and where they are closed under a
// temporary name and moved.
#include <gtest/gtest.h>

#include "cli/run.h"
#include "scratch.h"
#include "tests/support/sweep.h"
#include "unpack/unpack.h"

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
  // Laid out once: every state of every sweep is judged against it.
  const std::map<std::string, std::string>& expected() const {
    static const std::map<std::string, std::string> tree = [this] {
      scratch dir;
      fixtures::unpack(outer, dir.root());
      fixtures::unpack(inner, dir.root() / "alpha" / "inner.par_folder");
      return snapshot(dir.root());
    }();
    return tree;
  }
};

const unpackfixture fixture;

std::vector<std::string> arguments(const fs::path& root) {
  return {"velkor", "--unpack", (root / "data.par").string(), (root / "out").string()};
}

// Whatever stands under a member's name is the whole member; only unpack's
// own temporary files may hold less.
void expectnopartialfile(const fs::path& root) {
  const auto& want = fixture.expected();
  EXPECT_EQ(fixtures::readfile(root / "data.par"), fixtures::buildarchive(fixture.outer));
  if (!fs::exists(root / "out")) return;
  for (const auto& [name, what] : snapshot(root / "out")) {
    if (name.ends_with(unpack::temporaryending)) continue;
    ASSERT_TRUE(want.contains(name)) << name;
    EXPECT_EQ(what, want.at(name)) << name;
  }
}

// A run that never failed: every member unpacked, nothing printed.
void expectwhole(const fs::path& root, const sweptrun& run) {
  EXPECT_EQ(run.exitcode, cli::exitdone);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(snapshot(root / "out"), fixture.expected());
}

// The file system a sweep runs on: the real one, or the real one as if it
// kept no file without a name (on Windows, as if it renamed no open file).
struct sweepsystem {
  const char* name;
  bool pending;
};

void PrintTo(const sweepsystem& system, std::ostream* out) { *out << system.name; }

// Without pending files, new files go under temporary names and are moved.
faultrewrites onsystem(bool pending) {
  faultrewrites rewrites;
  rewrites.withoutpending = !pending;
  return rewrites;
}

modelsettings onmodel(bool pending) {
  modelsettings system;
  system.unnamedfiles = pending && system.unnamedfiles;
  return system;
}

class UnpackSweep : public ::testing::TestWithParam<sweepsystem> {
 protected:
  sweepcase unpacking() {
    return {
        .what = "an unpack",
        .layout = [](const fs::path& root) { fixture.layout(root); },
        .command = arguments,
        .invariant = expectnopartialfile,
        .afterfailure = {},
        .finished = expectwhole,
        // A folder is looked up name by name instead.
        .workedaround = {"openfolder", "list"},
        .rewrites = onsystem(GetParam().pending),
        .environment = {std::string("VELKOR_PENDING=") + (GetParam().pending ? "yes" : "no")},
        .system = onmodel(GetParam().pending),
    };
  }
};

TEST_P(UnpackSweep, EveryCallFailingInTurnLosesNothing) { sweepfailures(unpacking()); }

// Under Wine the sweep on the model and the cut-offs on the disk stand for it.
TEST_P(UnpackSweep, EveryCallFailingInTurnOnTheDiskLosesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "on the disk only where the check mounts file systems";
#else
  sweepfailuresonthedisk(unpacking());
#endif
}

// Under Wine, where each cut-off costs a process start, the way Windows
// names a new file (through its handle) is cut off on the disk; the model's
// crash at every call stands for the other.
TEST_P(UnpackSweep, EveryCallCutOffInTurnLosesNothing) {
#ifdef _WIN32
  if (!GetParam().pending) GTEST_SKIP() << "the model's crash at every call stands for it";
#endif
  sweepcutoffs(unpacking());
}

TEST_P(UnpackSweep, PowerCutAtEveryCallLosesNothing) { sweeppowercuts(unpacking()); }

INSTANTIATE_TEST_SUITE_P(Systems, UnpackSweep,
                         ::testing::Values(sweepsystem{"PendingFiles", true},
                                           sweepsystem{"TemporaryNames", false}),
                         [](const ::testing::TestParamInfo<sweepsystem>& system) {
                           return std::string(system.param.name);
                         });

}  // namespace
}  // namespace velkor::testing
