// The tool as it ships (cli/shipped.h), with the fault-injection seam where
// the operating system's calls are made, for tests that cut a whole run off
// at a chosen call, or hold it there while another run starts. VELKOR_FAULT
// holds the plan ("fail:N", "cutoff:N" or "pause:OPERATION[:PATHENDING]");
// without it every call is only counted. VELKOR_PENDING=no makes every new
// file of an unpack go under a temporary name and be moved once closed, as on
// a file system without files that have no name. VELKOR_CALLS names a file
// that gets one line for every call counted, its operation and path. A paused run makes the file
// VELKOR_PAUSE.paused, and goes on once VELKOR_PAUSE.go is there: a test
// steps two runs where signals cannot reach (under Wine).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.h"
#include "cli/shipped.h"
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
      std::cerr << "VELKOR_FAULT must be fail:N, cutoff:N or pause:OPERATION[:PATHENDING]\n";
      return velkor::cli::exitwrongcall;
    }
    plan = std::move(*parsed);
  }
  const char* marker = std::getenv("VELKOR_PAUSE");
  if (plan.mode == faultmode::pause && marker != nullptr) {
    plan.wait = [prefix = std::string(marker)] {
      std::ofstream(prefix + ".paused").put('\n');
      // Never forever: a test that is gone must not leave a run behind.
      for (int waited = 0; waited < 6000 && !std::filesystem::exists(prefix + ".go"); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
  }
  const char* pending = std::getenv("VELKOR_PENDING");
  plan.rewrites.withoutpending = pending != nullptr && std::string(pending) == "no";
  if (const char* calls = std::getenv("VELKOR_CALLS")) {
    plan.before = [log = std::make_shared<std::ofstream>(calls)](std::string_view operation,
                                                                 const std::string& path) {
      *log << operation << ' ' << path << '\n' << std::flush;
    };
  }
  faultinjection fs(velkor::platform::realfilesystem(), std::move(plan));
  return velkor::cli::runasshippedwithstandardoutput(args, fs);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(velkor::platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return start(velkor::platform::arguments(argc, argv)); }
#endif
