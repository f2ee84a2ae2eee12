// What every archive of one --status walk shares, and the walk for the
// files under a folder that no record names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/filesystem.h"
#include "repack/context.h"
#include "report/statuslines.h"

namespace velkor::repack {

struct idorder {
  bool operator()(const platform::fileid& a, const platform::fileid& b) const {
    return std::tie(a.volume, a.index) < std::tie(b.volume, b.index);
  }
};
using idset = std::set<platform::fileid, idorder>;

// What the walk of every archive shares for --status.
struct statusrun {
  rebuildcontext& context;
  statuslines& lines;
  // The "_folder"s of nested archives walked so far: their files are the
  // nested archive's to report, not the enclosing one's.
  idset nestedfolders{};
  // The "_folder"s whose archive a rebuild would change: its member in the
  // enclosing archive changes with it.
  std::vector<std::string> changednested{};
  // The archives of the walk and what stands at their temporary names: the
  // rebuild's own files, never unpacked ones.
  idset ownfiles{};
  bool opened = false;
  bool failed = false;
  // A member's piece and the stored bytes it is compared with, kept for the
  // whole run: memory that is freed and taken again per member is memory the
  // system zeroes again per member.
  std::vector<std::uint8_t> piece{};
  std::vector<std::uint8_t> stored{};

  void readingfailed(const std::string& path) {
    context.problems.readingfailed(path);
    failed = true;
  }
};

// Finds the files under a folder that no record names, in name order.
class unnamedfiles {
 public:
  // `unlooked` holds the members whose lookup failed, by the paths this walk
  // reaches them by: each already has its line.
  unnamedfiles(statusrun& run, const idset& named, const std::set<std::string>& unlooked)
      : run_(run), named_(named), unlooked_(unlooked) {}

  // Prints `not packed` for each such file under `folder`, in name order.
  void under(const std::string& folder);

 private:
  void walk(const std::string& folder);
  void entry(const std::string& path);
  // Whether a folder lies inside the one judged, links followed: what a link
  // leads to elsewhere is no file of this archive's tree.
  bool inside(const std::string& folder);

  statusrun& run_;
  const idset& named_;
  const std::set<std::string>& unlooked_;
  idset seen_{};
  std::string root_{};  // the folder judged, resolved
};

}  // namespace velkor::repack
