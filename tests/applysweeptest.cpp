// An apply and a restore with every file-system call failed in turn and cut
// off at every call in turn: the archive is its old self or the whole new
// one, the mods stay as they were, and the kept original is whole or absent,
// never absent while the archive is the new one.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "cli/run.h"
#include "cli/shipped.h"
#include "format/tables.h"
#include "repack/original.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "tests/support/sweep.h"

namespace velkor::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::folder;
using fixtures::readfile;

std::string textof(const bytes& data) { return {data.begin(), data.end()}; }

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  fixtures::writefile(path, content);
}

// data.par: members of 0, 1, 2048 and 2049 bytes and a nested archive; two
// mods, in conflict over one member, one reaching into the nested archive.
void layoutarchive(const fs::path& root) {
  const std::vector<folder> inner = {{"deep", {{"leaf.txt", "old leaf"}, {"edge.bin", "e"}}}};
  const std::vector<folder> outer = {
      {"alpha",
       {{"zero.bin", ""}, {"one.bin", "o"}, {"inner.par", textof(fixtures::buildarchive(inner))}}},
      {"beta", {{"full.bin", std::string(2048, 'f')}, {"over.bin", std::string(2049, 'p')}}}};
  fixtures::writefile(root / "data.par", fixtures::buildarchive(outer, fixtures::shape::game));
  put(root / "mod1" / "alpha" / "one.bin", "first");
  put(root / "mod1" / "beta" / "full.bin", "F");
  put(root / "mod2" / "alpha" / "one.bin", std::string(2049, '1'));
  put(root / "mod2" / "alpha" / "inner.par_folder" / "deep" / "leaf.txt", "new leaf");
}

std::vector<std::string> applycall(const fs::path& root) {
  return {"velkor", "--apply", (root / "data.par").string(), (root / "mod1").string(),
          (root / "mod2").string()};
}

std::vector<std::string> restorecall(const fs::path& root) {
  return {"velkor", "--restore", (root / "data.par").string()};
}

// The archive before and after a clean apply, and every folder after it.
struct ends {
  bytes old;
  bytes applied;
  std::map<std::string, std::string> mods;
  std::map<std::string, std::string> afterapply;
  std::map<std::string, std::string> afterrestore;
};

const ends& cleanends() {
  static const ends instance = [] {
    scratch dir;
    layoutarchive(dir.root());
    ends e;
    e.old = readfile(dir.root() / "data.par");
    std::ostringstream out;
    EXPECT_EQ(cli::runasshipped(applycall(dir.root()), platform::realfilesystem(), out), 0);
    EXPECT_EQ(out.str(), "");
    e.applied = readfile(dir.root() / "data.par");
    e.mods = snapshot(dir.root() / "mod1");
    e.afterapply = snapshot(dir.root());
    EXPECT_EQ(cli::runasshipped(restorecall(dir.root()), platform::realfilesystem(), out), 0);
    EXPECT_EQ(out.str(), "");
    e.afterrestore = snapshot(dir.root());
    return e;
  }();
  return instance;
}

// Whatever a run did: the archive old or new, never lost its way back, and
// the mods as they were.
void expectoldornew(const fs::path& root) {
  const ends& e = cleanends();
  const bytes now = readfile(root / "data.par");
  const bool old = now == e.old;
  EXPECT_TRUE(old || now == e.applied) << "the archive is neither its old self nor the new one";
  const fs::path original = root / "data.par.orig";
  if (fs::exists(original)) {
    EXPECT_TRUE(readfile(original) == e.old) << "a half original";
  }
  if (!old) {
    EXPECT_TRUE(fs::exists(original)) << "the new archive without its original";
  }
  EXPECT_EQ(snapshot(root / "mod1"), e.mods);
}

sweepcase applying(bool links) {
  faultrewrites rewrites;
  rewrites.withoutlinks = !links;
  modelsettings system;
  system.hardlinks = links;
  return {
      .what = links ? "an apply" : "an apply without hard links",
      .layout = layoutarchive,
      .command = applycall,
      .invariant = expectoldornew,
      .afterfailure = {},
      .finished =
          [](const fs::path& root, const sweptrun& run) {
            EXPECT_EQ(snapshot(root), cleanends().afterapply) << run.output;
          },
      .workedaround = {},
      .rewrites = rewrites,
      .environment =
          links ? std::vector<std::string>{} : std::vector<std::string>{"VELKOR_LINKS=no"},
      .system = system,
  };
}

void layoutapplied(const fs::path& root) {
  layoutarchive(root);
  std::ostringstream out;
  ASSERT_EQ(cli::runasshipped(applycall(root), platform::realfilesystem(), out), 0) << out.str();
}

sweepcase restoring() {
  return {
      .what = "a restore",
      .layout = layoutapplied,
      .command = restorecall,
      .invariant = expectoldornew,
      .afterfailure = {},
      .finished =
          [](const fs::path& root, const sweptrun& run) {
            EXPECT_EQ(snapshot(root), cleanends().afterrestore) << run.output;
          },
      .workedaround = {},
      .rewrites = {},
      .environment = {},
      .system = {},
  };
}

TEST(ApplySweep, EveryCallFailingInTurnLosesNothing) {
  sweepfailures(applying(true));
  sweepfailures(applying(false));
  sweepfailures(restoring());
}

// Under Wine, where each cut-off costs a process start, the rebuild's
// cut-offs (tests/sweeptest.cpp) and the unpack's are the ones made on the
// disk. These runs are cut there by EveryPowerCutLosesNothing instead: the
// page cache it records before every call of the same three runs, on the
// model, is what a process that ended there leaves, judged by the same
// invariant and finished by a clean run. A cut-off in the middle of a write
// differs from it only in a file at a temporary name, which the next run
// removes by its name whatever it holds.
TEST(ApplySweep, EveryCallCutOffInTurnLosesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the model's crash at every call stands for it";
#endif
  sweepcutoffs(applying(true));
  sweepcutoffs(applying(false));
  sweepcutoffs(restoring());
}

// A rebuild of an archive mods were applied to: whatever becomes of it, the
// note names the archive that stands, so that the original stays its own.
void layoutappliedtree(const fs::path& root) {
  layoutapplied(root);
  std::ostringstream out;
  ASSERT_EQ(cli::runasshipped(
                {"velkor", "--unpack", (root / "data.par").string(), (root / "tree").string()},
                platform::realfilesystem(), out),
            0)
      << out.str();
  put(root / "tree" / "beta" / "over.bin", "edited after the apply");
}

void expectnoted(const fs::path& root) {
  const bytes archive = readfile(root / "data.par");
  const std::uint64_t block = format::tableblocklength(archive, archive.size());
  ASSERT_GT(block, 0u);
  const repack::fingerprint now =
      repack::fingerprintof(archive.size(), {archive.data(), static_cast<std::size_t>(block)});
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(now.tables));
  const std::string line = std::to_string(now.length) + " " + hash + "\n";
  EXPECT_NE(textof(readfile(root / "data.par.applied")).find(line), std::string::npos);
  EXPECT_TRUE(readfile(root / "data.par.orig") == cleanends().old);
}

TEST(ApplySweep, ARebuildAfterAnApplyKeepsItsOriginalWhateverHappens) {
  const sweepcase c{
      .what = "a rebuild after an apply",
      .layout = layoutappliedtree,
      .command =
          [](const fs::path& root) {
            return std::vector<std::string>{"velkor", (root / "data.par").string(),
                                            (root / "tree").string(), "nodel"};
          },
      .invariant = expectnoted,
      .afterfailure = {},
      .finished = [](const fs::path& root, const sweptrun&) { expectnoted(root); },
      // As for any rebuild: a folder that cannot be held open or listed is
      // looked up name by name.
      .workedaround = {"openfolder", "list", "volume"},
      .rewrites = {},
      .environment = {},
      .system = {},
  };
  sweepfailures(c);
#ifndef _WIN32
  // Under Wine the model's crash at every call stands for the cut-offs, as
  // for the apply's.
  sweepcutoffs(c);
#endif
  sweeppowercuts(c);
}

// Cut by a crash and by a power cut at every call, on the model file
// system: what stable storage keeps holds the archive old or new, and its
// original whole wherever the new one is.
TEST(ApplySweep, EveryPowerCutLosesNothing) {
  sweeppowercuts(applying(true));
  sweeppowercuts(applying(false));
  sweeppowercuts(restoring());
}

}  // namespace
}  // namespace velkor::testing
