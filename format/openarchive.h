// Opening an archive and reading its checked tables, as the rebuild, an
// unpack and a listing all begin.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "format/tables.h"
#include "platform/filesystem.h"
#include "report/report.h"

namespace velkor::format {

struct openedarchive {
  // Taken before the tables are read, and kept until the run is done with
  // this archive: a rebuild's keeps every other run out, a reader's keeps a
  // rebuild out.
  std::unique_ptr<platform::archivehold> hold;
  platform::filestatus status;
  std::unique_ptr<platform::inputfile> file;
  archivetables tables{{}};
};

// Whether the archive is only read, or is to be rebuilt: either first takes
// hold of it, so that no rebuild meets another run of the same archive.
enum class archiveuse { read, rebuild };

// Nothing, with its line printed, when the archive cannot be held, opened or
// read, or its tables are damaged. An archive another run holds in a way that
// clashes is left to that run. Only a read reports a missing archive as
// missing: a rebuild has found it before.
std::optional<openedarchive> openarchive(platform::filesystem& fs, const std::string& path,
                                         archiveuse use, report& problems);

}  // namespace velkor::format
