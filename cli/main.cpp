/*
 * Both entry points convert the platform's arguments and pass them to one shared start, whose
 * result becomes the exit status.
 */
#include <optional>
#include <string>
#include <vector>

#include "cli/shipped.h"
#include "platform/encoding.h"
#include "platform/stop.h"

namespace {

int start(const std::optional<std::vector<std::string>>& args) {
  velkor::platform::endrunwhenstopped();
  return velkor::cli::runasshippedwithstandardoutput(args, velkor::platform::realfilesystem());
}

}  // namespace

#ifdef _WIN32
// Wide arguments keep path characters that the ANSI code page cannot hold.
int wmain(int argc, wchar_t** argv) { return start(velkor::platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return start(velkor::platform::arguments(argc, argv)); }
#endif
