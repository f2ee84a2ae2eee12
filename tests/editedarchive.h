// An archive with a nested one, its tree edited throughout, for tests that
// stop or step runs of the real tool and then judge what they left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"
#include "tools/fixture.h"

namespace velkor::testing {

// data.par: alpha holds a.bin and the nested inner.par (deep/leaf.txt),
// beta holds `big` members of `size` bytes each, every member edited.
struct editedarchive {
  editedarchive(std::size_t size, int big) {
    const std::vector<fixtures::folder> oldinner = {{"deep", {{"leaf.txt", "old leaf"}}}};
    const std::vector<fixtures::folder> newinner = {{"deep", {{"leaf.txt", "new leaf"}}}};
    std::vector<fixtures::folder> oldouter = {
        {"alpha", {{"a.bin", "old a"}, {"inner.par", text(fixtures::buildarchive(oldinner))}}},
        {"beta", {}}};
    std::vector<fixtures::folder> newouter = oldouter;
    newouter[0].files[0].content = "new a";
    expectedinner = fixtures::buildarchive(newinner);
    newouter[0].files[1].content = text(expectedinner);
    for (int k = 0; k < big; ++k) {
      // One digit (k < 10): MinGW's g++ 12 warns falsely about "m" + ... + ".bin".
      std::string name = "m0.bin";
      name[1] = static_cast<char>('0' + k);
      oldouter[1].files.push_back({name, "old"});
      newouter[1].files.push_back({name, std::string(size, static_cast<char>('a' + k))});
    }
    fixtures::writefile(archive, fixtures::buildarchive(oldouter));
    fixtures::unpack(newouter, unpacked);
    fixtures::writefile(inner(), fixtures::buildarchive(oldinner));
    fixtures::unpack(newinner, inner().string() + "_folder");
    expectedarchive = fixtures::buildarchive(newouter);
    oldsize = fs::file_size(archive);
  }

  static std::string text(const std::vector<std::uint8_t>& data) {
    return std::string(data.begin(), data.end());
  }

  fs::path inner() const { return unpacked / "alpha" / "inner.par"; }

  // Where a single run of `removalword` would have left everything.
  void expectasonerunleavesit(const std::string& removalword) const {
    EXPECT_EQ(fixtures::readfile(archive), expectedarchive);
    EXPECT_FALSE(fs::exists(archive.string() + "_temp"));
    EXPECT_FALSE(fs::exists(inner().string() + "_temp"));
    if (removalword == "del") {
      EXPECT_TRUE(fs::is_empty(unpacked));
      return;
    }
    EXPECT_EQ(fixtures::readfile(inner()), expectedinner);
    EXPECT_EQ(text(fixtures::readfile(unpacked / "alpha" / "a.bin")), "new a");
    EXPECT_EQ(text(fixtures::readfile(inner().string() + "_folder/deep/leaf.txt")), "new leaf");
  }

  scratch dir;
  fs::path archive = dir.root() / "data.par";
  fs::path unpacked = dir.root() / "data";
  std::vector<std::uint8_t> expectedarchive;
  std::vector<std::uint8_t> expectedinner;
  std::uintmax_t oldsize = 0;
};

}  // namespace velkor::testing
