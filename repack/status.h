// --status: what a rebuild would take from the tree, found by the rebuild's
// own walk, reading and comparing where it would pack. Nothing is written.
#pragma once

#include <string>

#include "platform/filesystem.h"
#include "report/progress.h"
#include "report/report.h"
#include "report/statuslines.h"

namespace velkor::repack {

// Prints a line for each member of `archive` (and of every archive nested in
// it) that a rebuild from `base` would pack differently from what it holds
// now, and for each file under `base` that no record names; then the count,
// once the archive could be opened. True when everything could be read;
// every failure has its problem line.
// `progress` counts the members as they are compared.
bool statusofarchive(platform::filesystem& fs, report& problems, statuslines& lines,
                     progressline& progress, const std::string& archive, const std::string& base);

}  // namespace velkor::repack
