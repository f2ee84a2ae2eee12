#pragma once

#include <memory>
#include <optional>
#include <string>

#include "format/tables.h"
#include "repack/repack.h"

namespace velkor::repack {

struct openedarchive {
  // Taken before the tables are read, and kept, moved to the new archive
  // once it is in place, until the run is done with this archive.
  std::unique_ptr<platform::archivehold> hold;
  platform::filestatus status;
  std::unique_ptr<platform::inputfile> file;
  format::archivetables tables;
};

// Takes hold of an archive, opens it and reads its checked tables; reports
// why when it cannot. An archive another run holds is left to that run.
std::optional<openedarchive> openarchive(repackcontext& context, const std::string& parfile);

}  // namespace velkor::repack
