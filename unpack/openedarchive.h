// An archive opened only to be read, its tables read and checked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format/tables.h"
#include "platform/filesystem.h"
#include "repack/report.h"

namespace velkor::unpack {

struct openedarchive {
  std::unique_ptr<platform::inputfile> file;
  std::uint64_t length = 0;
  format::archivetables tables{{}};
};

// Nothing, with the line the rebuild prints for it, when the archive is
// missing, cannot be read, or its tables are damaged.
std::optional<openedarchive> openarchive(platform::filesystem& fs, const std::string& parfile,
                                         repack::report& problems);

}  // namespace velkor::unpack
