// One harness for the fault sweeps: a command run on a fixture with every
// file-system call of it failed in turn (in process), and cut off at every
// call in turn (through the faultable tool), each time checked against what
// must hold afterwards, then finished by a clean run that must end where a
// run that never failed ends. Every run goes through the composition the tool
// ships (cli/shipped.h): the seam sits where the operating system would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {

// How one run ended.
struct sweptrun {
  int exitcode = -1;
  std::string output;
};

struct sweepcase {
  // Named in the lines the sweep prints ("of an unpack"); empty for a rebuild.
  std::string what;
  // Lays the fixture out under a fresh folder.
  std::function<void(const std::filesystem::path& root)> layout;
  // The call on that folder, the program's name first.
  std::function<std::vector<std::string>(const std::filesystem::path& root)> command;
  // What must hold after every run: failed, cut off or whole.
  std::function<void(const std::filesystem::path& root)> invariant;
  // What must hold after a run with one failed call, beside the invariant.
  std::function<void(const std::filesystem::path& root)> afterfailure;
  // The tree a run that never failed leaves, checked after every clean run:
  // the one whose calls are counted, and the one that finishes each swept run
  // (`run` says how that one ended).
  std::function<void(const std::filesystem::path& root, const sweptrun& run)> finished;
  // The calls whose failure the run works around: failed, the run must end
  // whole, silent and with exit status 0. Any other failed call must be
  // reported in exactly one line, with exit status 1.
  std::set<std::string> workedaround;
  // How the seam answers for runs in process, so that the real file system
  // behaves as another kind would, and what the faultable tool is given to
  // answer the same way.
  faultrewrites rewrites{};
  std::vector<std::string> environment;
};

// The calls of one clean run through the seam; the run must end whole and silent.
std::uint64_t countcalls(const sweepcase& c);
// Fails each call in turn, in process; returns how many were swept.
std::uint64_t sweepfailures(const sweepcase& c);
// Cuts the faultable tool off at each call in turn; returns how many were swept.
std::uint64_t sweepcutoffs(const sweepcase& c);

}  // namespace velkor::testing
