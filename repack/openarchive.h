#pragma once

#include <memory>
#include <optional>
#include <string>

#include "format/tables.h"
#include "repack/repack.h"

namespace velkor::repack {

struct openedarchive {
  platform::filestatus status;
  std::unique_ptr<platform::inputfile> file;
  format::archivetables tables;
};

// Opens an archive and reads its checked tables; reports why when it cannot.
std::optional<openedarchive> openarchive(repackcontext& context, const std::string& parfile);

}  // namespace velkor::repack
