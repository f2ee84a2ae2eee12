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
#include "tests/support/modelfilesystem.h"

namespace velkor::testing {

// How one run ended.
struct sweptrun {
  int exitcode = -1;
  std::string output;
};

struct sweepcase {
  // Named in the lines the sweep prints ("of an unpack"); empty for a rebuild.
  std::string what;
  // Lays the fixture out under a fresh folder. Cut-off runs go side by
  // side, so several folders may be laid out before the first is judged:
  // what the invariant needs of the layout is kept by folder.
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
  // How the seam answers for runs on the real disk, so that it behaves as
  // another kind would, and what the faultable tool is given to answer the
  // same way.
  faultrewrites rewrites{};
  std::vector<std::string> environment;
  // The kind of file system the runs in process imitate on the model.
  modelsettings system{};
  // Whether a run that never failed prints nothing (`finished` judges what
  // it prints otherwise).
  bool silent = true;
};

// The calls of one clean run through the seam; the run must end whole and silent.
std::uint64_t countcalls(const sweepcase& c);
// Fails each call in turn, in process on the model file system, and judges
// each distinct tree the failed runs left; returns how many calls were swept.
std::uint64_t sweepfailures(const sweepcase& c);
// The same on the real disk, for what only a real disk tells: how each file
// system the check mounts answers the calls after the failed one.
std::uint64_t sweepfailuresonthedisk(const sweepcase& c);
// Cuts the faultable tool off at each call in turn, a few runs under way at
// once, each in a folder of its own, judged in turn; returns how many runs
// were cut off (one may end whole before its cut-off, and is judged so).
std::uint64_t sweepcutoffs(const sweepcase& c);

// What a power-cut sweep judged: each distinct state once.
struct powercutcount {
  std::uint64_t calls = 0;         // of the run that was never struck
  std::uint64_t crashes = 0;       // states the page cache held: the process ended there
  std::uint64_t allunflushed = 0;  // stable storage alone
  std::uint64_t onefolder = 0;     // the page cache but one folder's unflushed names
  std::uint64_t struck = 0;        // runs whose rename was done and its flush failed
};

// On the model file system, in process: the run cut at every call by a crash
// and by a power cut, each state judged by the invariant and then finished by
// a clean run on the real disk; and the run again with each folder flush
// after a rename failing in turn (the rename done), which must be reported
// and judged the same way at every call after it.
powercutcount sweeppowercuts(const sweepcase& c);

}  // namespace velkor::testing
