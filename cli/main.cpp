#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/busyretry.h"
#include "platform/encoding.h"

namespace {

int start(const std::optional<std::vector<std::string>>& args) {
  velkor::platform::busyretry fs(velkor::platform::realfilesystem());
  return velkor::cli::runwithstandardoutput(args, fs);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(velkor::platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return start(velkor::platform::arguments(argc, argv)); }
#endif
