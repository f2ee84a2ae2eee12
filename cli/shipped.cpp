/*
 * Wraps the given file system in a busy-retry layer and passes the run on through it, handing back
 * its exit status unchanged; the overload without a clock supplies the platform's.
 */
#include "cli/shipped.h"

#include "cli/run.h"
#include "platform/busyretry.h"
#include "platform/standarderror.h"

namespace velkor::cli {

int runasshipped(const std::vector<std::string>& args, platform::filesystem& system,
                 std::ostream& out) {
  // Lives only for this call, so the run must keep no reference to it.
  platform::busyretry patient(system);
  return run(args, patient, out);
}

int runasshippedwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                                   platform::filesystem& system) {
  return runasshippedwithstandardoutput(args, system, platform::steadymilliseconds);
}

int runasshippedwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                                   platform::filesystem& system, const millisecondclock& clock) {
  platform::busyretry patient(system);
  return runwithstandardoutput(args, patient, clock);
}

}  // namespace velkor::cli
