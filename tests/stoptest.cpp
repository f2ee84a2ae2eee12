// A run stopped by the user (Ctrl-C, SIGTERM, a terminal or console closed)
// leaves nothing it had not committed, undoes nothing it had, and ends as a
// program so stopped ends. The real tool on the fault seam is held at a
// chosen call and stopped there as a user stops it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "editedarchive.h"
#include "scratch.h"

#ifndef VELKOR_FAULTABLE
#error "VELKOR_FAULTABLE names the tool built on the fault-injection seam"
#endif

namespace velkor::testing {
namespace {

using fixtures::readfile;

// Runs `command` on the faultable tool held at `pauseat`, stops it there as
// `how` says and gives how it ended.
programresult stoppedat(const fs::path& marker, std::vector<std::string> command,
                        const std::string& pauseat, userstop how,
                        std::vector<std::string> environment = {}) {
  command.insert(command.begin(), VELKOR_FAULTABLE);
  environment.push_back("VELKOR_FAULT=pause:" + pauseat);
  environment.push_back("VELKOR_PAUSE=" + marker.string());
  runningprogram run(command, environment);
  EXPECT_TRUE(waitfor(marker.string() + ".paused"));
  run.stopasuser(how);
  return run.wait();
}

// Everything under `root` that is a file, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> filesunder(const fs::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = readfile(entry.path());
  }
  return files;
}

TEST(Stop, RebuildStoppedLeavesNoTemporaryArchiveAndUndoesNothingCommitted) {
  // What was committed before the stop: a nested archive is rebuilt in
  // the tree, whole, before its parent is packed.
  enum class committed { nothing, nested, both };
  const struct {
    const char* what;
    const char* pauseat;
    userstop how;
    committed before;
  } cases[] = {
      {"Ctrl-C while the nested archive is written", "write:inner.par_temp", userstop::interrupt,
       committed::nothing},
      {"Ctrl-C while the archive is written", "write:data.par_temp", userstop::interrupt,
       committed::nested},
      {"asked to end while the archive is written", "write:data.par_temp", userstop::terminate,
       committed::nested},
      {"its terminal closed while the archive is written", "write:data.par_temp", userstop::hangup,
       committed::nested},
      {"Ctrl-C just before the rename", "commit:data.par_temp", userstop::interrupt,
       committed::nested},
      {"Ctrl-C while the packed files are removed", "remove", userstop::interrupt, committed::both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editedarchive t(3000, 2);
    const auto oldarchive = readfile(t.archive);
    const auto oldinner = readfile(t.inner());
    auto tree = snapshot(t.unpacked);

    const programresult result = stoppedat(
        t.dir.root() / "pause", {t.archive.string(), t.unpacked.string(), "del"}, c.pauseat, c.how);

    EXPECT_EQ(result.exitcode, stoppedexitcode(c.how));
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(t.archive.string() + "_temp"));
    EXPECT_FALSE(fs::exists(t.inner().string() + "_temp"));
    EXPECT_EQ(readfile(t.archive), c.before == committed::both ? t.expectedarchive : oldarchive);
    if (c.before == committed::both) continue;
    EXPECT_EQ(readfile(t.inner()), c.before == committed::nested ? t.expectedinner : oldinner);
    auto now = snapshot(t.unpacked);
    now.erase("alpha/inner.par");
    tree.erase("alpha/inner.par");
    EXPECT_EQ(now, tree);
  }
}

// Stopped while its files go under temporary names, an unpack leaves none
// of them, every member's name holds the member whole or nothing, and the
// next run finishes the tree.
TEST(Stop, UnpackStoppedLeavesNoTemporaryFileAndIsFinishedByRunningAgain) {
  const struct {
    const char* what;
    const char* pauseat;
    userstop how;
  } cases[] = {
      {"a small member named by a writer thread", "commit:m1.bin_unpacking", userstop::interrupt},
      {"a large member copied on the main thread", "copy:m0.bin_unpacking", userstop::terminate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editedarchive t(200000, 3);
    // The tree a whole unpack of the edited archive makes.
    fixtures::writefile(t.archive, t.expectedarchive);
    const fs::path alone = t.dir.root() / "alone";
    ASSERT_EQ(velkor({"--unpack", t.archive.string(), alone.string()}).exitcode, 0);
    const auto whole = filesunder(alone);
    const fs::path base = t.dir.root() / "out";

    const programresult result =
        stoppedat(t.dir.root() / "pause", {"--unpack", t.archive.string(), base.string()},
                  c.pauseat, c.how, {"VELKOR_PENDING=no"});

    EXPECT_EQ(result.exitcode, stoppedexitcode(c.how));
    EXPECT_EQ(result.output, "");
    for (const auto& [path, content] : filesunder(base)) {
      EXPECT_FALSE(path.ends_with("_unpacking")) << path;
      const std::string inalone = (alone / fs::relative(path, base)).string();
      EXPECT_EQ(content, whole.at(inalone)) << path;
    }
    const programresult again = velkor({"--unpack", t.archive.string(), base.string()});
    EXPECT_EQ(again.exitcode, 0) << again.output;
    EXPECT_EQ(snapshot(base), snapshot(alone));
  }
}

}  // namespace
}  // namespace velkor::testing
