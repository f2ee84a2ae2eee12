// The rebuild's mirror: an archive written out as the folder tree the rebuild
// reads, and an archive's tables listed for a person.
#pragma once

#include <ostream>
#include <string>

#include "platform/filesystem.h"
#include "report/progress.h"

namespace velkor::unpack {

// Writes every member of `parfile` under `base`, nested archives unpacked
// beside their own file into NAME + "_folder". Gives the exit status: 0 when
// nothing was printed, 1 when a problem line was. `progress` counts the
// members as they are written.
int unpackarchive(platform::filesystem& fs, const std::string& parfile, const std::string& base,
                  std::ostream& out, progressline& progress);

// Prints the tables of `parfile`, and of every archive nested in it; the
// same exit status.
int listarchive(platform::filesystem& fs, const std::string& parfile, std::ostream& out);

// What unpacking names the file it writes before the file takes its own
// name, where the file system keeps no file without a name: no member may
// carry it, on any system, and there a run removes those it finds beside a
// member's name as left behind.
inline constexpr const char* temporaryending = "_unpacking";

}  // namespace velkor::unpack
