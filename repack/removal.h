// What "del" removes, once the archive named on the command line is in
// place on disk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "format/openarchive.h"
#include "repack/context.h"
#include "repack/pack.h"

namespace velkor::repack {

// An archive this run rebuilt and put in place, with what "del" may remove
// of its unpacked files. It keeps the archive held until then.
struct rebuiltarchive {
  std::shared_ptr<format::openedarchive> archive;
  std::unique_ptr<packjob> job;
  std::string sourcefolder;
  std::string reachedas;  // the member path its parent packed it from
  int depth = 0;
};

// Removes, innermost first, the members each archive of `rebuilt` packed and
// the folders that emptied, and a nested archive's unpacked folder once it is
// empty; a nested archive whose folder stays stays beside it. True when
// everything planned went; a member saved again since it was packed stays,
// and is reported: the archive holds the earlier content.
bool removeunpacked(rebuildcontext& context, std::vector<rebuiltarchive>& rebuilt);

}  // namespace velkor::repack
