// A fresh folder per test, and the usual layout of a case in it: the archive
// at base/data.par, unpacked under base/data.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "cli/run.h"
#include "platform/filesystem.h"
#include "repack/rebuild.h"
#include "tools/fixture.h"

namespace velkor::testing {

namespace fs = std::filesystem;

class scratch {
 public:
  scratch() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device seed;
    // A parameterized test's name holds a "/": one folder, not two.
    std::string name = test ? test->name() : "run";
    std::replace(name.begin(), name.end(), '/', '-');
    root_ = fs::temp_directory_path() / ("velkor-" + name + "-" + std::to_string(seed()));
    fs::create_directories(root_);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  ~scratch() {
    std::error_code ignored;
    // A test may leave something read-only, which Windows will not remove.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto entry = fs::recursive_directory_iterator(root_, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// A path as the tool takes it and prints it: UTF-8 on Windows, its bytes on
// POSIX; and back.
inline std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline fs::path frombytes(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Waits up to a minute for `path` to appear, as a run of the tool held at a
// call makes a file to say so.
inline bool waitfor(const fs::path& path) {
  for (int waited = 0; waited < 3000; ++waited) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// One archive and its unpacked tree, built from folders of members.
struct packcase {
  explicit packcase(const std::vector<fixtures::folder>& laidout,
                    fixtures::shape made = fixtures::shape::plain)
      : folders(laidout) {
    fixtures::writefile(archive, fixtures::buildarchive(folders, made));
    fixtures::unpack(folders, unpacked);
  }
  std::vector<fixtures::folder> folders;
  scratch dir;
  fs::path archive = dir.root() / "data.par";
  fs::path unpacked = dir.root() / "data";

  std::string member(const std::string& folder, const std::string& file) const {
    return (unpacked / folder / file).string();
  }
};

// Runs a whole repack in-process and returns what it printed.
inline std::string repack(platform::filesystem& fs, const fs::path& archive, const fs::path& base,
                          const std::string& removalword) {
  std::ostringstream out;
  report problems(out);
  progressline none;
  repack::rebuildarchive(fs, problems, none, archive.string(), base.string(),
                         cli::asksremoval(removalword));
  return out.str();
}

inline std::string repack(const packcase& c, const std::string& removalword) {
  return repack(platform::realfilesystem(), c.archive, c.unpacked, removalword);
}

// Everything under `root`: each folder, and each file with its length and,
// unless it is a sparse giant, a hash of its content. Two equal snapshots
// mean nothing on disk changed.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Named as the walk reached it: a link stands under its own name.
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      tree[name] = "folder";
      continue;
    }
    const auto size = entry.file_size();
    if (size > (1u << 20)) {
      tree[name] = std::to_string(size) + " bytes";
      continue;
    }
    const auto data = fixtures::readfile(entry.path());
    const std::string content(data.begin(), data.end());
    tree[name] =
        std::to_string(size) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content));
  }
  return tree;
}

}  // namespace velkor::testing
