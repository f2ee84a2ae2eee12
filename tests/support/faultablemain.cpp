// The tool with the fault-injection seam in place of the bare file system,
// for tests that cut a whole run off at a chosen call. VELKOR_FAULT holds the
// plan ("fail:N" or "cutoff:N"); without it every call is only counted.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/encoding.h"
#include "tests/support/faultinjection.h"

namespace {

int start(const std::optional<std::vector<std::string>>& args) {
  using namespace velkor::testing;
  const char* text = std::getenv("VELKOR_FAULT");
  faultplan plan;
  if (text != nullptr) {
    auto parsed = parsefaultplan(text);
    if (!parsed) {
      std::cerr << "VELKOR_FAULT must be fail:N or cutoff:N\n";
      return velkor::cli::exitwrongcall;
    }
    plan = std::move(*parsed);
  }
  faultinjection fs(velkor::platform::realfilesystem(), std::move(plan));
  return velkor::cli::runwithstandardoutput(args, fs);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(velkor::platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return start(velkor::platform::arguments(argc, argv)); }
#endif
