// On POSIX names are bytes: whatever the command line and the archive hold
// is used as it is.
#include "platform/encoding.h"

namespace velkor::platform {

std::optional<std::vector<std::string>> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

archivename namefromarchive(const std::string& bytes) { return {true, bytes}; }

}  // namespace velkor::platform
