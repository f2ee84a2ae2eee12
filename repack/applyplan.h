// What an apply will write, settled before it writes anything: for every
// visit of every record, in the rebuild's order, where its bytes come from
// (a mod's file, the archive's stored bytes, or a nested archive laid out
// anew), and every mod file that lands nowhere refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "format/tables.h"
#include "platform/filesystem.h"
#include "repack/modfiles.h"
#include "report/report.h"

namespace velkor::repack {

// Where one archive's bytes lie: in the archive applied to, or in a mod's
// file that ships a nested archive whole (`modfile` in the index).
struct levelorigin {
  bool frommod = false;
  std::size_t modfile = 0;
  std::uint64_t at = 0;
  std::uint64_t length = 0;
};

enum class piecekind {
  stored,   // the record's stored bytes, as they are
  modfile,  // a mod's file
  nested,   // a nested archive, laid out anew as a level of its own
  kept,     // no bytes: the record's data lies outside its archive, and it stays as it is
};

// One visit of a record, or a record no folder covers.
struct plannedpiece {
  std::uint32_t file = 0;
  piecekind kind = piecekind::stored;
  // Its old record stays but for the offset: a compressed member's stored
  // bytes, or a record no folder covers.
  bool keeprecord = false;
  std::size_t modfile = 0;  // the file taken, for `modfile`; for `nested`, when `frommod`
  bool frommod = false;     // a `nested` piece a mod ships whole
  std::size_t level = 0;    // for `nested`
  std::uint64_t length = 0;
  // The mod files at the same path that lose to this one, last mod first.
  std::vector<std::size_t> losers{};
};

struct plannedlevel {
  std::string name;  // its path, or its member's path inside the enclosing one
  levelorigin origin;
  format::archivetables tables{{}};  // the old table block
  std::vector<plannedpiece> pieces{};
  std::uint64_t length = 0;  // its new length
};

struct applyplan {
  // The archive itself first; a nested level is named by its piece.
  std::vector<plannedlevel> levels;
  std::size_t applied = 0;    // pieces a mod's file gives
  std::size_t conflicts = 0;  // files that lose to another
  // The keys of the "_folder"s planned as nested archives, each ending in "/".
  std::set<std::string> nestedfolders{};
};

// Plans the archive (its file `archive`, `length` bytes, tables read) with
// the mods' files. False, with its line, when a file cannot be read or the
// result would not fit.
bool planapply(platform::filesystem& fs, report& problems, modindex& mods,
               platform::inputfile& archive, const std::string& archivepath, std::uint64_t length,
               const format::archivetables& tables, applyplan& plan);

// Gives each mod file no member takes its line: under a "_folder" that is no
// nested archive of this one, that folder's (once); any other, its own.
// True when there was none.
bool refuseunused(report& problems, const modindex& mods, const applyplan& plan);

}  // namespace velkor::repack
