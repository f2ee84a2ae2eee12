// Every file-system call of a whole run made to fail in turn, and the run cut
// off at every call in turn: whatever happens, no edit and no file is lost, and
// a later clean run ends where a run that never failed ends. What a run may
// leave of the archive is the fuzz oracle's to judge (fuzz/oracle.h).
#include <gtest/gtest.h>

#include <map>

#include "cli/run.h"
#include "cli/shipped.h"
#include "fuzz/oracle.h"
#include "scratch.h"
#include "tests/support/sweep.h"

namespace velkor::testing {
namespace {

using fixtures::folder;

// data.par: alpha holds zero.bin, one.bin and the nested inner.par (deep:
// leaf.txt, edge.bin); beta holds full.bin, over.bin and the untouched
// same.bin. Every member but same.bin was edited after unpacking; new sizes
// include 0, 1, 2048 and 2049.
struct sweepfixture {
  const std::vector<folder> inner = {
      {"deep", {{"leaf.txt", "old leaf"}, {"edge.bin", std::string(2049, 'e')}}}};
  const std::vector<folder> outer = {{"alpha",
                                      {{"zero.bin", "was not empty"},
                                       {"one.bin", "o"},
                                       {"inner.par", textof(fixtures::buildarchive(inner))}}},
                                     {"beta",
                                      {{"full.bin", std::string(100, 'f')},
                                       {"over.bin", std::string(3000, 'p')},
                                       {"same.bin", "unchanged"}}}};
  const std::map<std::string, std::string> edits = {
      {"data/alpha/zero.bin", ""},
      {"data/alpha/one.bin", "1"},
      {"data/beta/full.bin", std::string(2048, 'F')},
      {"data/beta/over.bin", std::string(2049, 'P')},
      {"data/alpha/inner.par_folder/deep/leaf.txt", "new leaf, longer than before"},
      {"data/alpha/inner.par_folder/deep/edge.bin", "E"}};

  static std::string textof(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
  }

  // Lays the archive and its edited tree out under `root`.
  void layout(const fs::path& root) const {
    fixtures::writefile(root / "data.par", fixtures::buildarchive(outer));
    fixtures::unpack(outer, root / "data");
    fixtures::unpack(inner, root / "data" / "alpha" / "inner.par_folder");
    for (const auto& [path, content] : edits) fixtures::writefile(root / path, content);
  }
};

const sweepfixture& fixture() {
  static const sweepfixture instance;
  return instance;
}

std::vector<std::string> arguments(const fs::path& root) {
  return {"velkor", (root / "data.par").string(), (root / "data").string(), "del"};
}

// The end state of a run that never failed.
const std::map<std::string, std::string>& finaltree() {
  static const auto tree = [] {
    scratch dir;
    fixture().layout(dir.root());
    std::ostringstream out;
    EXPECT_EQ(cli::runasshipped(arguments(dir.root()), platform::realfilesystem(), out),
              cli::exitdone);
    EXPECT_EQ(out.str(), "");
    return snapshot(dir.root());
  }();
  return tree;
}

// What the tree held before the run being checked, by the folder it was
// laid out in: every run starts from the same layout, each in a folder of
// its own, and several are laid out before the first is judged.
std::map<fs::path, fuzzing::startingpoint> started;

void layout(const fs::path& root) {
  fixture().layout(root);
  const auto& observed = started[root] =
      fuzzing::observe((root / "data.par").string(), (root / "data").string());
  ASSERT_EQ(observed.inner.size(), 1u) << "the nested archive is observed too";
}

// After any run, failed or cut off: each archive now in place is its old self
// or a whole rebuild, and every member gone from the tree is held by one.
void expectnothinglost(const fs::path& root) {
  EXPECT_EQ(fuzzing::checkrun(started.at(root), (root / "data.par").string()), "");
}

// A temporary archive outlives a failed run only when its rename failed: it
// holds the whole rebuild, and the archive it was to replace is its old self.
void expectnohalftemporary(const fs::path& root) {
  const fuzzing::startingpoint& outer = started.at(root);
  const fuzzing::startingpoint& inner = *outer.inner.begin()->second;
  for (const fuzzing::startingpoint* before : {&outer, &inner}) {
    const std::string temp = before->path + "_temp";
    if (!fs::exists(temp)) continue;
    EXPECT_EQ(fuzzing::checkrebuild(*before, fixtures::readfile(temp)), "") << temp;
    if (fs::exists(before->path)) {
      EXPECT_EQ(fixtures::readfile(before->path), before->archive) << before->path;
    }
  }
}

const sweepcase& rebuild() {
  static const sweepcase c{
      .what = "",
      .layout = layout,
      .command = arguments,
      .invariant = expectnothinglost,
      .afterfailure = expectnohalftemporary,
      .finished = [](const fs::path& root,
                     const sweptrun& run) { EXPECT_EQ(snapshot(root), finaltree()) << run.output; },
      // A folder that cannot be held open, or listed, is looked up name by
      // name instead; members on a file system of unknown kind are compared.
      // Any other failure is reported, a failed folder removal included:
      // only a folder that is not empty stays without a word.
      .workedaround = {"openfolder", "list", "volume"},
      .environment = {},
  };
  return c;
}

TEST(Sweep, EveryCallFailingInTurnLosesNothing) { sweepfailures(rebuild()); }

TEST(Sweep, EveryCallCutOffInTurnLosesNothing) { sweepcutoffs(rebuild()); }

TEST(Sweep, PowerCutAtEveryCallLosesNothing) { sweeppowercuts(rebuild()); }

// --status writes nothing: whatever ends it, the tree is as it was, and a
// run afterwards prints what --status on the real disk prints.
TEST(Sweep, PowerCutDuringStatusLeavesTheTreeAsItWas) {
  scratch before;
  fixture().layout(before.root());
  const auto tree = snapshot(before.root());
  const sweepcase status{
      .what = "--status",
      .layout = layout,
      .command =
          [](const fs::path& root) {
            return std::vector<std::string>{"velkor", "--status", (root / "data.par").string(),
                                            (root / "data").string()};
          },
      .invariant = [&](const fs::path& root) { EXPECT_EQ(snapshot(root), tree); },
      .afterfailure = {},
      .finished =
          [](const fs::path& root, const sweptrun& run) {
            std::ostringstream real;
            EXPECT_EQ(cli::runasshipped({"velkor", "--status", (root / "data.par").string(),
                                         (root / "data").string()},
                                        platform::realfilesystem(), real),
                      run.exitcode);
            EXPECT_EQ(run.output, real.str());
          },
      .workedaround = {},
      .rewrites = {},
      .environment = {},
      .system = {},
      .silent = false,
  };
  EXPECT_EQ(sweeppowercuts(status).allunflushed, 1u)
      << "--status changed what stable storage holds";
}

}  // namespace
}  // namespace velkor::testing
