// What "del" removes, once the archive holding it is in place on disk.
#pragma once

#include <string>

#include "repack/context.h"
#include "repack/pack.h"

namespace velkor::repack {

// Removes the members a finished rebuild packed and the folders it emptied.
// True when everything planned went; a member saved again since it was
// packed stays, and is reported: the archive holds the earlier content.
bool removeunpacked(packjob& job, const std::string& sourcefolder);

// Removes a nested archive's unpacked folder once its rebuild has emptied it.
// False while anything stands at its name.
bool removenestedfolder(rebuildcontext& context, const std::string& sourcefolder);

}  // namespace velkor::repack
