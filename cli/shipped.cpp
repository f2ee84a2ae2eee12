/*
 * Wraps the caller's file system in a busy retry that lives on the stack for one run, so nothing
 * may keep a reference to it afterwards.
 */
#include "cli/shipped.h"

#include "cli/run.h"
#include "platform/busyretry.h"

namespace velkor::cli {

int runasshipped(const std::vector<std::string>& args, platform::filesystem& system,
                 std::ostream& out) {
  platform::busyretry patient(system);
  return run(args, patient, out);
}

int runasshippedwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                                   platform::filesystem& system) {
  platform::busyretry patient(system);
  return runwithstandardoutput(args, patient);
}

}  // namespace velkor::cli
