// File systems that keep no owner or mode of their own, and answer a folder
// removal in their own way: FAT through FUSE refuses every change of owner
// or mode, and a folder removal that finds entries with EPERM. On Windows a
// folder another program holds open refuses removal whatever it holds.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>

#include "cli.h"
#include "platform/busyretry.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using fixtures::memberdata;
using fixtures::readfile;
using fixtures::writefile;

#ifdef VELKOR_REFUSINGCALLS
programresult refusing(const std::vector<std::string>& calls, const packcase& p,
                       const std::string& removalword) {
  std::vector<std::string> command = {VELKOR_REFUSINGCALLS};
  command.insert(command.end(), calls.begin(), calls.end());
  command.insert(command.end(),
                 {"--", VELKOR_BINARY, p.archive.string(), p.unpacked.string(), removalword});
  return runprogram(command);
}

// The new archive keeps what the file system gives a new file made for its
// owner alone (here 0600): the run goes on only when that lets nobody more
// in than the old archive did. Only an archive its owner may not read is
// narrower, and only a run as root reads it.
TEST(RefusedCalls, OwnerAndModeThatCannotBeSetPassOnlyWhenNoWider) {
  const struct {
    std::vector<std::string> calls;
    ::mode_t old;
    bool passes;
  } cases[] = {
      {{"chown=ENOSYS", "chmod=ENOSYS"}, 0644, true},
      {{"chown=EOPNOTSUPP", "chmod=EOPNOTSUPP"}, 0666, true},
      {{"chown=EINVAL"}, 0600, true},
      {{"chown=EPERM"}, 0640, true},
      {{"chmod=EPERM"}, 0644, true},
      {{"chmod=EPERM"}, 0600, true},
      {{"chown=EINVAL", "chmod=EINVAL"}, 0640, true},
      {{"chmod=EPERM"}, 0200, false},
  };
  const ::mode_t umask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls.back() + " over mode " + std::to_string(c.old));
    if ((c.old & S_IRUSR) == 0 && ::geteuid() != 0) continue;
    packcase p({{"f", {{"a.bin", "old a"}}}});
    writefile(p.member("f", "a.bin"), std::string("new a"));
    ASSERT_EQ(::chmod(p.archive.c_str(), c.old), 0);
    const auto old = readfile(p.archive);
    const std::string temp = p.archive.string() + "_temp";

    const programresult result = refusing(c.calls, p, "del");

    EXPECT_FALSE(fs::exists(temp));
    struct stat info {};
    ASSERT_EQ(::stat(p.archive.c_str(), &info), 0);
    if (c.passes) {
      EXPECT_EQ(result.exitcode, 0) << result.output;
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(memberdata(readfile(p.archive), 0), "new a");
      EXPECT_EQ(info.st_mode & 07777 & ~c.old, 0u);
      EXPECT_FALSE(fs::exists(p.member("f", "a.bin")));
    } else {
      EXPECT_EQ(result.exitcode, 1);
      EXPECT_EQ(result.output, "Error in writing a file: " + temp + " \n");
      EXPECT_EQ(readfile(p.archive), old);
      EXPECT_EQ(info.st_mode & 07777, c.old);
      EXPECT_TRUE(fs::exists(p.member("f", "a.bin")));
    }
  }
  ::umask(umask);
}

// Where the kernel refuses to link a file without a name by its descriptor
// alone (older kernels, to a run that may not search every folder), an
// unpack names each file through its entry in /proc: the same tree, no line.
// The link by descriptor is refused on every link, and again after the
// first: the run learns it once and never asks again.
TEST(RefusedCalls, UnpackNamesItsFilesWhereLinkingByDescriptorIsRefused) {
  packcase p(
      {{"f", {{"a.bin", "old a"}, {"b.bin", ""}}}, {"g", {{"c.bin", std::string(5000, 'c')}}}});
  const fs::path base = p.dir.root() / "unpacked";

  const programresult result =
      runprogram({VELKOR_REFUSINGCALLS, "linkbydescriptor=ENOENT", "--", VELKOR_BINARY, "--unpack",
                  p.archive.string(), base.string()});

  EXPECT_EQ(result.exitcode, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(snapshot(base), snapshot(p.unpacked));
}

// ntfs-3g on a full volume answers an exclusive create with EEXIST, as if
// another run held the name, where no run does: each member gets its line
// at once, in table order, its name asked for once and never waited for,
// and nothing of it is left.
TEST(RefusedCalls, UnpackWhoseNamesCannotBeMadeWaitsForNoOtherRun) {
  packcase p(
      {{"f", {{"a.bin", "a"}, {"b.bin", std::string(100000, 'b')}}}, {"g", {{"c.bin", "c"}}}});
  const fs::path base = p.dir.root() / "unpacked";
  const fs::path calls = p.dir.root() / "calls";

  const programresult result =
      runprogram({VELKOR_REFUSINGCALLS, "createnew=EEXIST", "unnamed=EOPNOTSUPP", "--",
                  VELKOR_FAULTABLE, "--unpack", p.archive.string(), base.string()},
                 {"VELKOR_CALLS=" + calls.string()});

  EXPECT_EQ(result.exitcode, 1);
  std::string expected;
  for (const auto& [folder, name] : {std::pair{"f", "a.bin"}, {"f", "b.bin"}, {"g", "c.bin"}}) {
    const std::string member = (base / folder / name).string();
    expected += "Error in writing a file: " + member + " \n";
    std::ifstream log(calls);
    std::size_t asked = 0;
    for (std::string line; std::getline(log, line);) {
      asked += line == "create " + member + "_unpacking";
    }
    EXPECT_EQ(asked, 1u) << member;
  }
  EXPECT_EQ(result.output, expected);
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

// Every folder removal answered EPERM: a folder that still holds a file no
// table lists stays without a word, an empty one is reported.
TEST(RefusedCalls, FolderRemovalRefusedWhileItHoldsEntriesIsNotEmpty) {
  packcase p({{"kept", {{"a.bin", "old a"}}}, {"emptied", {{"b.bin", "old b"}}}});
  writefile(p.unpacked / "kept" / "notes.txt", std::string("mine"));

  const programresult result = refusing({"rmdir=EPERM"}, p, "del");

  EXPECT_EQ(result.exitcode, 1);
  EXPECT_EQ(result.output,
            "Error in deleting a file: " + (p.unpacked / "emptied").string() + " \n");
  EXPECT_TRUE(fs::exists(p.unpacked / "kept" / "notes.txt"));
  EXPECT_FALSE(fs::exists(p.member("kept", "a.bin")));
  EXPECT_FALSE(fs::exists(p.member("emptied", "b.bin")));
}
#endif

#ifdef _WIN32
// A folder another program holds open without letting it be removed: one
// that still holds a file no table lists is not empty, at once, with no
// wait; an empty one is waited for, then reported.
TEST(RefusedCalls, FolderHeldOpenThatHoldsEntriesIsNotEmptyWithoutWaiting) {
  for (const bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "holds a file" : "empty");
    packcase p({{"f", {{"a.bin", "old a"}}}});
    if (holds) writefile(p.unpacked / "f" / "notes.txt", std::string("mine"));
    const HANDLE held = ::CreateFileW((p.unpacked / "f").wstring().c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::size_t pauses = 0;
    platform::busyretry patient(platform::realfilesystem(),
                                [&](std::chrono::milliseconds) { ++pauses; });

    const std::string output = repack(patient, p.archive, p.unpacked, "del");
    ::CloseHandle(held);

    EXPECT_FALSE(fs::exists(p.member("f", "a.bin")));
    if (holds) {
      EXPECT_EQ(output, "");
      EXPECT_EQ(pauses, 0u);
    } else {
      EXPECT_EQ(output, "Error in deleting a file: " + (p.unpacked / "f").string() + " \n");
      EXPECT_EQ(pauses, std::size(platform::busyretry::pauses));
    }
  }
}
#endif

}  // namespace
}  // namespace velkor::testing
