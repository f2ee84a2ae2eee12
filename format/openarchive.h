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
  // Null unless a hold was asked for. Taken before the tables are read, and
  // kept until the run is done with this archive.
  std::unique_ptr<platform::archivehold> hold;
  platform::filestatus status;
  std::unique_ptr<platform::inputfile> file;
  archivetables tables{{}};
};

// Whether the archive is only read, or is to be rebuilt: a rebuild first
// takes hold of it, so that no other run rebuilds it meanwhile.
enum class archiveuse { read, rebuild };

// Nothing, with its line printed, when the archive cannot be held, opened or
// read, or its tables are damaged. An archive another run holds is left to
// that run. Only a read reports a missing archive as missing: a rebuild has
// found it before.
std::optional<openedarchive> openarchive(platform::filesystem& fs, const std::string& path,
                                         archiveuse use, report& problems);

}  // namespace velkor::format
