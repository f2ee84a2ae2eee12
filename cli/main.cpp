#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/busyretry.h"
#include "platform/encoding.h"
#include "platform/standardoutput.h"

namespace {

int start(const std::optional<std::vector<std::string>>& args) {
  std::ostream& out = velkor::platform::standardoutput();
  velkor::platform::busyretry fs(velkor::platform::realfilesystem());
  const int status = args ? velkor::cli::run(*args, fs, out) : velkor::cli::wrongcall(out);
  out.flush();
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(velkor::platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return start(velkor::platform::arguments(argc, argv)); }
#endif
