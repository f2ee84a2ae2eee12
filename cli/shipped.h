// A run on a file system as the tool ships it: behind the busy retry. main
// runs on the real file system; the faultable tool and the sweeps run on the
// fault-injection seam through the same calls, so that what they sweep is the
// composition users run.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/filesystem.h"

namespace velkor::cli {

// As cli::run, with `system` behind the busy retry.
int runasshipped(const std::vector<std::string>& args, platform::filesystem& system,
                 std::ostream& out);

// As cli::runwithstandardoutput, with `system` behind the busy retry.
int runasshippedwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                                   platform::filesystem& system);

// As above, the progress line paced by `clock` (cli::runwithstandardoutput).
int runasshippedwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                                   platform::filesystem& system, const millisecondclock& clock);

}  // namespace velkor::cli
