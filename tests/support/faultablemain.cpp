// The tool as it ships (cli/shipped.h), with the fault-injection seam where
// the operating system's calls are made, for tests that cut a whole run off
// at a chosen call, or hold it there while another run starts. VELKOR_FAULT
// holds the plan ("fail:N", "cutoff:N" or "pause:OPERATION[:PATHENDING]");
// without it every call is only counted. VELKOR_PENDING=no makes every new
// file of an unpack go under a temporary name and be moved once closed, as on
// a file system without files that have no name; VELKOR_LINKS=no makes a
// second name unsupported, as on FAT and exFAT. VELKOR_CALLS names a file
// that gets one line for every call counted, its operation and path. A paused run makes the file
// VELKOR_PAUSE.paused, and goes on once VELKOR_PAUSE.go is there: a test
// steps two runs where signals cannot reach (under Wine); VELKOR_THENPAUSE
// holds it once more (see `secondpause`). VELKOR_PAUSEDFOR=MS moves the
// clock that paces the progress line on by MS milliseconds at each pause, as
// if the run had been held that long: a test holds it past the moment the
// line is shown without waiting for it. A stop ends it as it ends velkor.
#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "platform/standarderror.h"
#include "platform/stop.h"
#include "tests/support/faultinjection.h"

namespace {

// How far the held runs have moved the progress line's clock on, from any
// thread that was held.
std::atomic<std::uint64_t> heldfor{0};

std::uint64_t pausedmilliseconds() {
  const char* text = std::getenv("VELKOR_PAUSEDFOR");
  return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

// Makes PREFIX.pausedSTEP and waits for PREFIX.goSTEP; never forever: a test
// that is gone must not leave a run behind.
void waitatmarker(const std::string& prefix, const std::string& step) {
  std::ofstream(prefix + ".paused" + step).put('\n');
  for (int waited = 0; waited < 6000 && !std::filesystem::exists(prefix + ".go" + step); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  heldfor += pausedmilliseconds();
}

// VELKOR_THENPAUSE=OPERATION:PATHENDING holds the run a second time, at the
// first such call, at the markers PREFIX.paused2 and PREFIX.go2.
velkor::testing::faulthook secondpause(const char* marker) {
  const char* then = std::getenv("VELKOR_THENPAUSE");
  if (then == nullptr || marker == nullptr) return {};
  const std::string rule = then;
  const auto colon = rule.find(':');
  return [operation = rule.substr(0, colon),
          ending = colon == std::string::npos ? std::string() : rule.substr(colon + 1),
          prefix = std::string(marker),
          done = false](std::string_view called, const std::string& path) mutable {
    if (done || called != operation || !path.ends_with(ending)) return;
    done = true;
    waitatmarker(prefix, "2");
  };
}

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
    plan.wait = [prefix = std::string(marker)] { waitatmarker(prefix, ""); };
  }
  plan.before = secondpause(marker);
  const char* pending = std::getenv("VELKOR_PENDING");
  plan.rewrites.withoutpending = pending != nullptr && std::string(pending) == "no";
  const char* links = std::getenv("VELKOR_LINKS");
  plan.rewrites.withoutlinks = links != nullptr && std::string(links) == "no";
  if (const char* calls = std::getenv("VELKOR_CALLS")) {
    plan.before = [log = std::make_shared<std::ofstream>(calls), then = plan.before](
                      std::string_view operation, const std::string& path) {
      *log << operation << ' ' << path << '\n' << std::flush;
      if (then) then(operation, path);
    };
  }
  faultinjection fs(velkor::platform::realfilesystem(), std::move(plan));
  velkor::platform::endrunwhenstopped();
  return velkor::cli::runasshippedwithstandardoutput(
      args, fs, [] { return velkor::platform::steadymilliseconds() + heldfor; });
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(velkor::platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return start(velkor::platform::arguments(argc, argv)); }
#endif
