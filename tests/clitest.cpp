// Drives the built tool as a user would and checks its exact output and exit status.
#include <gtest/gtest.h>

#include "cli/run.h"
#include "faultyfilesystem.h"
#include "platform/process.h"
#include "scratch.h"

#ifndef VELKOR_BINARY
#error "VELKOR_BINARY names the tool under test"
#endif

namespace velkor::testing {
namespace {

using fixtures::memberdata;
using fixtures::readfile;

const std::string usage =
    "Tool for repack of .par files (Binary Domain).\n"
    "Made by: Torvane (https://torvane.example)\n"
    "Use: velkor path\\file.par basepath del (del command will erase unpacked data, to not "
    "delete files use nodel)\n"
    "Example: velkor C:\\binarydomain\\data.par C:\\binarydomain del\n";

platform::programresult velkor(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VELKOR_BINARY);
  return platform::runprogram(arguments);
}

TEST(Cli, UsageAndQuestions) {
  struct {
    std::vector<std::string> arguments;
    int exitcode;
    std::string output;
  } cases[] = {
      {{}, 0, usage},
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"/?"}, 0, usage},
      {{"--version"}, 0, "velkor " VELKOR_VERSION "\n"},
      {{"data.par"}, 2, usage},
  };
  for (const auto& c : cases) {
    const auto result = velkor(c.arguments);
    EXPECT_EQ(result.exitcode, c.exitcode) << c.arguments.size();
    EXPECT_EQ(result.output, c.output);
  }
}

TEST(Cli, MissingArchiveOrFolderIsOneLineAndTouchesNothing) {
  packcase c({{"f", {{"a", "a"}}}});
  const std::string nowhere = (c.dir.root() / "nowhere").string();
  struct {
    std::string archive, base;
  } cases[] = {{nowhere, c.unpacked.string()}, {c.archive.string(), nowhere}, {nowhere, nowhere}};
  const auto old = readfile(c.archive);
  for (const auto& m : cases) {
    const auto result = velkor({m.archive, m.base, "del"});
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(result.output,
              "Problem! File or folder not exists: " + m.archive + ", " + m.base + " \n");
  }
  EXPECT_EQ(readfile(c.archive), old);
  EXPECT_TRUE(fs::exists(c.member("f", "a")));
}

TEST(Cli, FailedLookupOfArchiveOrFolderIsNotTakenAsMissing) {
  for (const char* operation : {"status", "exists"}) {
    packcase c({{"f", {{"a", "a"}}}});
    const auto old = readfile(c.archive);
    faultyfilesystem faulty(
        [&](const std::string& op, const std::string&) { return op == operation; });
    std::ostringstream out;
    const std::vector<std::string> arguments = {"velkor", c.archive.string(), c.unpacked.string(),
                                                "del"};
    EXPECT_EQ(cli::run(arguments, faulty, out), cli::exitproblem);
    const fs::path failed = std::string(operation) == "status" ? c.archive : c.unpacked;
    EXPECT_EQ(out.str(), "Error in reading a file: " + failed.string() + " \n");
    EXPECT_EQ(readfile(c.archive), old);
    EXPECT_TRUE(fs::exists(c.member("f", "a")));
  }
}

TEST(Cli, CleanRunPrintsNothingAndExitsZero) {
  packcase c({{"f", {{"a", "a"}}}});
  fixtures::writefile(c.member("f", "a"), std::string("edited"));
  const auto result = velkor({c.archive.string(), c.unpacked.string(), "del", "ignored", "too"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(memberdata(readfile(c.archive), 0), "edited");
  EXPECT_FALSE(fs::exists(c.member("f", "a")));
}

TEST(Cli, TwoArgumentsKeepEverything) {
  packcase c({{"f", {{"a", "a"}}}});
  const auto result = velkor({c.archive.string(), c.unpacked.string()});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(fs::exists(c.member("f", "a")));
}

TEST(Cli, AnyProblemLineMeansExitOne) {
  packcase c({{"f", {{"gone", "old"}}}});
  fs::remove(c.member("f", "gone"));
  const auto result = velkor({c.archive.string(), c.unpacked.string(), "nodel"});
  EXPECT_EQ(result.exitcode, 1);
  EXPECT_EQ(result.output, "Problem! File not exists: " + c.member("f", "gone") + " \n");
}

}  // namespace
}  // namespace velkor::testing
