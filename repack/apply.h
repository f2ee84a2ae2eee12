// Installing mods: an archive rebuilt from its own stored bytes and the
// files of mod folders laid out as --unpack writes members, and its dry run.
#pragma once

#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "report/applylines.h"
#include "report/progress.h"
#include "report/report.h"

namespace velkor::repack {

// Rebuilds `archive` taking each member from the last of `mods` that holds
// a file at its path (a nested archive's members under its "_folder", to
// any depth), and from the archive's stored bytes otherwise, with no file
// written but the new archive; first keeps the archive as it was as
// ARCHIVE.orig (repack/original.h). True when it is in place; every
// problem, and every refusal before anything is written, has its line.
bool applymods(platform::filesystem& fs, report& problems, progressline& progress,
               const std::string& archive, const std::vector<std::string>& mods);

// What `applymods` would do, written nowhere: a line for each member a mod
// replaces and each conflict, in the rebuild's order, the refusals, then
// the count. True when the apply would go through.
bool dryrunmods(platform::filesystem& fs, report& problems, applylines& lines,
                const std::string& archive, const std::vector<std::string>& mods);

}  // namespace velkor::repack
