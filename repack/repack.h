// Rebuilding an archive, and every archive nested in it, from the folder
// tree it was unpacked into.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/openarchive.h"
#include "platform/filesystem.h"
#include "report/report.h"
#include "tree/tree.h"

namespace velkor::repack {

// Where a folder lies for "del": only what lies inside the base folder of the
// command line, every link followed, is ever removed.
using tree::placement;

struct repackcontext {
  platform::filesystem& fs;
  report& problems;  // where each problem gets its line
  // The archives being rebuilt right now, outermost first: none of them is
  // ever removed, and none is entered again as its own nested archive.
  std::vector<platform::fileid> enclosing;
  // Nested archives whose rebuild did not finish: their "_folder" may still
  // hold edits that only they can take back, so "del" keeps them for a later run.
  std::unordered_set<std::string> unfinished;
  // The base folder of the command line with every link resolved, once "del"
  // has asked for it; empty when it is not there, and nothing lies inside.
  std::string base{};

  // Resolves `folder` and tells whether it lies inside `base`; reports a
  // folder it cannot resolve (one that is not there lies nowhere: outside).
  placement placeof(const std::string& folder);

  bool isenclosing(const platform::fileid& id) const {
    return std::find(enclosing.begin(), enclosing.end(), id) != enclosing.end();
  }
};

// Only this exact text asks for the unpacked data to be removed.
bool deleting(const std::string& ndelete);

using tree::joinedname;
using tree::joinpath;

// A name from an archive's tables joined to `folder` (see tree::joinname).
// Nothing, with its line printed, when the system cannot read the name: the
// archive is then not rebuilt, as after a failed lookup.
std::optional<joinedname> joinname(repackcontext& context, const std::string& folder,
                                   const std::string& name);

// Rebuilds `parfile` and, first, every archive nested in it, found as a member
// with a sibling named after it plus "_folder". `numo` is the nesting depth.
// True when the whole job is done: every nested archive and this one rebuilt
// and in place, and with "del" everything planned for removal removed.
bool headersearcher(repackcontext& context, std::string parfile, std::string sourcefolder,
                    std::string ndelete, int numo);

// Removes a folder the repack emptied. "Not empty" is silent: it may hold
// files no table lists; any other failure is reported.
platform::outcome removefolder(repackcontext& context, const std::string& folder);

// Rebuilds the archive `parfile`, already open with its tables read, alone
// from `sourcefolder`, nested archives taken as ordinary members, and
// replaces it only once the new one is whole on disk. True when it is in
// place and, with "del", its members are removed.
bool packer(repackcontext& context, format::openedarchive& archive, const std::string& parfile,
            const std::string& sourcefolder, const std::string& ndelete);

}  // namespace velkor::repack
