// Everything an unpack will write, settled before it writes anything: the
// tables read and checked, nested archives found, and each name known to be
// one the tree can hold on every system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/tables.h"
#include "platform/filesystem.h"
#include "report/report.h"

namespace velkor::unpack {

struct plannedfile {
  std::string path;
  std::uint64_t offset = 0;  // its stored bytes in the archive's file
  std::uint64_t length = 0;
};

// A file as the plan keeps it: its folder by index and its name alone, which
// keeps the plan of an archive of many members small.
struct plannedmember {
  std::size_t folder = 0;
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct unpackplan {
  std::vector<plannedmember> files;
  // Every folder of every archive, an empty one too, and each nested
  // archive's "_folder": the tree the rebuild walks.
  std::vector<std::string> folders;

  plannedfile file(const plannedmember& member) const;
};

enum class planresult {
  ok,
  damaged,     // the tables hold what the tree cannot: nothing is planned
  unreadable,  // a name this system cannot read, or bytes that could not be read: its line printed
};

// Plans `tables`, read from `archive` (`length` bytes), under `base`. Lines
// about single members (a record whose data lies outside its archive, a
// nested archive refused and kept as a plain file) are printed as they are
// met; the line for the archive itself is the caller's.
planresult planarchive(platform::inputfile& archive, std::uint64_t length,
                       const format::archivetables& tables, const std::string& base,
                       report& problems, unpackplan& plan);

}  // namespace velkor::unpack
