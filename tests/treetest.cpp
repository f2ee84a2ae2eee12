/*
 * Checks the path helpers of the tree code on plain strings, without touching a disk: which names
 * Windows keeps for devices, how a path splits, and how an archive's names become paths below a
 * base folder. Expected paths are put together with the platform's own separator, so the same
 * cases hold on every system.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/filesystem.h"
#include "tree/devicename.h"
#include "tree/tree.h"

namespace velkor::testing {
namespace {

// The part before the first dot decides, less its trailing spaces: "Aux .bin" is a device, ".con"
// is not. A port takes exactly one digit, and the superscripts one to three count only as UTF-8:
// C2 B9 does, a lone B9 byte does not.
TEST(Tree, DeviceNamesInAnyCaseWithAnyExtension) {
  struct {
    const char* part;
    bool device;
  } cases[] = {
      {"CON", true},         {"nul.txt", true},        {"Aux .bin", true},
      {"com1", true},        {"LPT9.dat", true},       {"COM\xC2\xB9.txt", true},
      {"lpt\xC2\xB2", true}, {"LPT\xC2\xB3 .x", true}, {"CONIN$", true},
      {"conout$.log", true}, {"console", false},       {"COM10", false},
      {"COMA", false},       {"COM\xB9", false},       {"COM\xC2\xB4", false},
      {"xcon", false},       {".con", false},          {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tree::namesdevice(c.part), c.device) << c.part;
}

TEST(Tree, SplitAtTheLastSeparator) {
  const std::string s(1, platform::separator);
  using split = std::pair<std::string, std::string>;
  EXPECT_EQ(tree::splitlast("a" + s + "b" + s + "c.bin"), split("a" + s + "b", "c.bin"));
  EXPECT_EQ(tree::splitlast("c.bin"), split("", "c.bin"));
  // A separator at the very start is kept, since without it the root would turn into an empty,
  // relative path.
  EXPECT_EQ(tree::splitlast(s + "c.bin"), split(s, "c.bin"));
  EXPECT_EQ(tree::splitlast("a" + s), split("a", ""));
}

TEST(Tree, NamesJoinWithTheSystemsSeparator) {
  const std::string s(1, platform::separator);
  EXPECT_EQ(tree::joinpath("base", "models/trees"), "base" + s + "models" + s + "trees");
  // What stands left of the join is the user's own path, kept as typed.
  EXPECT_EQ(tree::joinpath("a/b", "c"), "a/b" + s + "c");
}

// A folder is removed by a path without "." parts: none ends in ".".
TEST(Tree, FolderPathLeavesOutDotAndEmptyParts) {
  const std::string s(1, platform::separator);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {".", "base"},
      {"./", "base"},
      {"", "base"},
      {"sub/./", "base" + s + "sub"},
      {"sub2/.", "base" + s + "sub2"},
      {"./a//b/.", "base" + s + "a" + s + "b"},
      {"models/trees", "base" + s + "models" + s + "trees"},
  };
  // With no real part left, the result is the base itself, with no separator after it.
  for (const auto& c : cases) EXPECT_EQ(tree::folderpath("base", c.name), c.path) << c.name;
}

}  // namespace
}  // namespace velkor::testing
