// Rebuilding an archive, and every archive nested in it, from the folder
// tree it was unpacked into.
#pragma once

#include <string>

#include "platform/filesystem.h"
#include "report/progress.h"
#include "report/report.h"

namespace velkor::repack {

// Rebuilds `archive` from `base` in one walk over its tables: a member with a
// sibling named after it plus "_folder" is a nested archive, rebuilt from
// that folder when the walk reaches it and then packed. With `removing`
// ("del"), what was packed is removed once the archive holding it is in
// place. True when the whole job is done; every problem has its line.
// `progress` counts the members as they are packed.
bool rebuildarchive(platform::filesystem& fs, report& problems, progressline& progress,
                    const std::string& archive, const std::string& base, bool removing);

}  // namespace velkor::repack
