// What every level of one rebuild shares: the file system, the printed
// lines, whether "del" was asked for, and the archives in progress.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/filesystem.h"
#include "report/progress.h"
#include "report/report.h"
#include "tree/tree.h"

namespace velkor::repack {

// Where a folder lies for "del": only what lies inside the base folder of the
// command line, every link followed, is ever removed.
using tree::joinedname;
using tree::joinpath;
using tree::placement;

struct rebuildcontext {
  platform::filesystem& fs;
  report& problems;  // where each problem gets its line
  progressline& progress;
  // "del": what was packed is removed once its archive is in place.
  bool removing = false;
  // The archives being rebuilt right now, outermost first: none of them is
  // ever removed, and none is entered again as its own nested archive.
  std::vector<platform::fileid> enclosing{};
  // The temporary archives being written right now: none of them is ever
  // read as a member.
  std::vector<platform::fileid> writing{};
  // Nested archives whose rebuild did not finish: their "_folder" may still
  // hold edits that only they can take back, so "del" keeps them for a later run.
  std::unordered_set<std::string> unfinished{};
  // The base folder of the command line with every link resolved, once "del"
  // has asked for it; empty when it is not there, and nothing lies inside.
  std::string base{};

  // Resolves `folder` and tells whether it lies inside `base`; reports a
  // folder it cannot resolve (one that is not there lies nowhere: outside).
  placement placeof(const std::string& folder);

  bool isenclosing(const platform::fileid& id) const { return contains(enclosing, id); }
  bool iswriting(const platform::fileid& id) const { return contains(writing, id); }

 private:
  static bool contains(const std::vector<platform::fileid>& ids, const platform::fileid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

// A name from an archive's tables joined to `folder` (see tree::joinname).
// Nothing, with its line printed, when the system cannot read the name: the
// archive is then not rebuilt, as after a failed lookup.
std::optional<joinedname> joinname(rebuildcontext& context, const std::string& folder,
                                   const std::string& name);

}  // namespace velkor::repack
