#include "tests/support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/run.h"
#include "cli/shipped.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "tests/support/process.h"

#ifndef VELKOR_FAULTABLE
#error "VELKOR_FAULTABLE names the tool built on the fault-injection seam"
#endif

namespace velkor::testing {

namespace {

sweptrun runinprocess(const sweepcase& c, const fs::path& root, platform::filesystem& system) {
  std::ostringstream out;
  const int exitcode = cli::runasshipped(c.command(root), system, out);
  return {exitcode, out.str()};
}

// Counts newlines, so a last line without one is left out: "a\nb" gives 1.
std::size_t lines(const std::string& output) {
  return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
}

// A clean run afterwards ends where a run that never failed ends.
void expectfinishedbyacleanrun(const sweepcase& c, const fs::path& root) {
  // No failure is planned here, but the rewrites stay, so this run sees the same kind of file
  // system as the swept one.
  faultinjection clean(platform::realfilesystem(), rewriting(c.rewrites));
  c.finished(root, runinprocess(c, root, clean));
}

std::string ofwhat(const sweepcase& c) { return c.what.empty() ? "" : " of " + c.what; }

}  // namespace

std::uint64_t countcalls(const sweepcase& c) {
  scratch dir;
  c.layout(dir.root());
  faultinjection counting(platform::realfilesystem(), rewriting(c.rewrites));
  const sweptrun run = runinprocess(c, dir.root(), counting);
  EXPECT_EQ(run.exitcode, cli::exitdone) << run.output;
  EXPECT_EQ(run.output, "");
  c.invariant(dir.root());
  c.finished(dir.root(), run);
  // The checks above get only the folder, not `counting`, so they add nothing to the number.
  return counting.calls();
}

namespace {

// A run in process on the model of the tree under `root` (`plan` striking
// its calls), which then holds what the run left.
struct modelrun {
  sweptrun run;
  std::optional<faultcall> hit;
  std::uint64_t calls = 0;
  modelview left;
};

modelrun runonmodelof(const sweepcase& c, const fs::path& root, faultplan plan) {
  modelfilesystem model(c.system);
  model.load(root);
  faultinjection faulty(model, std::move(plan));
  modelrun made;
  made.run = runinprocess(c, root, faulty);
  made.hit = faulty.hit();
  made.calls = faulty.calls();
  made.left = model.cached(utf8(root));
  return made;
}

// A run with one failed call works around it (silent, exit status 0: true)
// or reports it in one line with exit status 1.
bool expectanswered(const sweepcase& c, const faultcall& hit, const sweptrun& run) {
  if (c.workedaround.contains(hit.operation)) {
    EXPECT_EQ(run.exitcode, cli::exitdone);
    EXPECT_EQ(run.output, "");
    return true;
  }
  EXPECT_EQ(run.exitcode, cli::exitproblem);
  EXPECT_EQ(lines(run.output), 1u);
  return false;
}

// A folder the judged states are laid out in, one after another. It knows
// what it holds, so that only what differs from the state before is written
// again: what judges a state there only reads it.
class judgedfolder {
 public:
  explicit judgedfolder(const sweepcase& c) { c.layout(dir_.root()); }
  const fs::path& root() const { return dir_.root(); }
  void show(const modelview& state) {
    if (shown_) {
      materialize(state, root(), *shown_);
    } else {
      materialize(state, root());
    }
    shown_ = state;
  }

 private:
  scratch dir_;
  std::optional<modelview> shown_;
};

// A clean run on the model finishes the tree the folder holds, and leaves it
// there.
void expectfinishedonmodel(const sweepcase& c, judgedfolder& folder) {
  const modelrun clean = runonmodelof(c, folder.root(), rewriting({}));
  folder.show(clean.left);
  c.finished(folder.root(), clean.run);
}

}  // namespace

std::uint64_t sweepfailures(const sweepcase& c) {
  scratch pristine;
  c.layout(pristine.root());
  const modelrun clean = runonmodelof(c, pristine.root(), rewriting({}));
  EXPECT_EQ(clean.run.exitcode, cli::exitdone) << clean.run.output;
  EXPECT_EQ(clean.run.output, "");
  const std::uint64_t count = clean.calls;
  EXPECT_GT(count, 0u);
  // What each failed run left, judged once for every run that left it.
  std::map<std::pair<modelview, bool>, std::string> left;
  for (std::uint64_t n = 1; n <= count; ++n) {
    const std::string which = "call " + std::to_string(n) + " of " + std::to_string(count);
    SCOPED_TRACE(which + " fails");
    const modelrun failed = runonmodelof(c, pristine.root(), failat(n));
    if (!failed.hit) {
      ADD_FAILURE() << "the run made fewer calls than the clean one\n" << failed.run.output;
      break;
    }
    const faultcall& hit = *failed.hit;
    SCOPED_TRACE(hit.operation + " " + hit.path + "\n" + failed.run.output);
    const bool workedaround = expectanswered(c, hit, failed.run);
    left.try_emplace({failed.left, workedaround},
                     which + " (" + hit.operation + " " + hit.path + ")");
    if (::testing::Test::HasFatalFailure()) break;
  }
  judgedfolder judged(c);
  for (const auto& [state, when] : left) {
    SCOPED_TRACE("what the run left when " + when + " failed");
    judged.show(state.first);
    c.invariant(judged.root());
    if (c.afterfailure) c.afterfailure(judged.root());
    if (state.second) c.finished(judged.root(), {cli::exitdone, ""});
    expectfinishedonmodel(c, judged);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "[ sweep    ] " << count << " calls" << ofwhat(c)
            << " failed in turn on the model file system, leaving " << left.size()
            << " states judged\n";
  return count;
}

std::uint64_t sweepfailuresonthedisk(const sweepcase& c) {
  const std::uint64_t count = countcalls(c);
  EXPECT_GT(count, 0u);
  for (std::uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    scratch dir;
    c.layout(dir.root());
    faultplan plan = failat(n);
    plan.rewrites = c.rewrites;
    faultinjection faulty(platform::realfilesystem(), std::move(plan));
    const sweptrun run = runinprocess(c, dir.root(), faulty);
    if (!faulty.hit()) {
      ADD_FAILURE() << "the run made fewer calls than the clean one\n" << run.output;
      break;
    }
    const faultcall& hit = *faulty.hit();
    SCOPED_TRACE(hit.operation + " " + hit.path + "\n" + run.output);
    c.invariant(dir.root());
    if (c.afterfailure) c.afterfailure(dir.root());
    if (expectanswered(c, hit, run)) c.finished(dir.root(), run);
    expectfinishedbyacleanrun(c, dir.root());
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::cout << "[ sweep    ] " << count << " calls" << ofwhat(c) << " failed in turn on the disk\n";
  return count;
}

namespace {

// A cut-off run under way: its own folder, laid out, with the faultable tool
// started in it.
struct cutoffrun {
  std::uint64_t at = 0;
  scratch dir;
  std::unique_ptr<runningprogram> program;
};

std::unique_ptr<cutoffrun> startcutoff(const sweepcase& c, std::uint64_t at) {
  auto run = std::make_unique<cutoffrun>();
  run->at = at;
  c.layout(run->dir.root());
  std::vector<std::string> command = c.command(run->dir.root());
  command[0] = VELKOR_FAULTABLE;
  std::vector<std::string> environment = c.environment;
  environment.push_back("VELKOR_FAULT=cutoff:" + std::to_string(at));
  run->program = std::make_unique<runningprogram>(command, environment);
  return run;
}

// How many cut-off runs are under way at once, the one being judged among
// them: a process start costs more than the run itself (under Wine about
// 50 ms), and each run has a folder of its own.
constexpr std::uint64_t cutoffsahead = 4;

}  // namespace

std::uint64_t sweepcutoffs(const sweepcase& c) {
  const std::uint64_t count = countcalls(c);
  EXPECT_GT(count, 0u);
  std::uint64_t cut = 0;
  std::uint64_t endedfirst = 0;
  std::deque<std::unique_ptr<cutoffrun>> underway;
  std::uint64_t next = 1;
  while (next <= count + 1 || !underway.empty()) {
    while (next <= count + 1 && underway.size() < cutoffsahead) {
      underway.push_back(startcutoff(c, next++));
    }
    const std::unique_ptr<cutoffrun> run = std::move(underway.front());
    underway.pop_front();
    const std::uint64_t n = run->at;
    const fs::path& root = run->dir.root();
    SCOPED_TRACE("cut off at call " + std::to_string(n) + " of " + std::to_string(count));
    const programresult result = run->program->wait();
    SCOPED_TRACE(result.output);
    // The tool built on the seam makes the calls the run counted made, but
    // a system may answer one otherwise under load (seen once under Wine)
    // and the run take fewer: one that ended before its cut-off must have
    // ended whole and silent, and the later cut-offs are swept all the same.
    if (n > count || (result.exitcode == cli::exitdone && result.output.empty())) {
      if (n <= count) ++endedfirst;
      EXPECT_EQ(result.exitcode, cli::exitdone);
      EXPECT_EQ(result.output, "");
      c.invariant(root);
      c.finished(root, {result.exitcode, result.output});
      if (::testing::Test::HasFatalFailure()) break;
      continue;
    }
    if (result.exitcode != cutoffexitcode) {
      ADD_FAILURE() << "exit status " << result.exitcode << (result.started ? "" : ", not started");
      break;
    }
    ++cut;
    c.invariant(root);
    expectfinishedbyacleanrun(c, root);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::cout << "[ sweep    ] " << cut << " of " << count << " calls" << ofwhat(c) << " cut off";
  if (endedfirst > 0) std::cout << ", " << endedfirst << " runs ended whole before their cut-off";
  std::cout << "\n";
  return cut;
}

namespace {

// Every distinct state a crash or a power cut at some call leaves under
// `root`, by kind, each with the first moment that left it.
struct cutstates {
  using states = std::map<modelview, std::string>;
  states crashes;
  states allunflushed;
  states onefolder;
  std::string run;  // which run of the sweep

  void record(modelfilesystem& model, const std::string& root, const std::string& moment) {
    const std::string when = run + moment;
    crashes.try_emplace(model.cached(root), when);
    allunflushed.try_emplace(model.durable(root), when);
    for (const std::string& folder : model.unflushedfolders(root)) {
      onefolder.try_emplace(model.durableexcept(root, folder),
                            when + ", the names in " + folder + " lost");
    }
  }
};

// One run on the model of the tree laid out under `root`, every call
// preceded by a look at what a cut there would leave, and the end too.
sweptrun runonmodel(const sweepcase& c, const fs::path& root, modelfilesystem& model,
                    cutstates& states, std::uint64_t& calls) {
  model.load(root);
  const std::string top = utf8(root);
  std::uint64_t call = 0;
  faultinjection recording(model,
                           hookbefore([&](std::string_view operation, const std::string& path) {
                             states.record(model, top,
                                           "before call " + std::to_string(++call) + " (" +
                                               std::string(operation) + " " + path + ")");
                           }));
  const sweptrun run = runinprocess(c, root, recording);
  states.record(model, top, "at the end");
  calls = recording.calls();
  return run;
}

void judge(const sweepcase& c, judgedfolder& folder, const cutstates::states& states,
           const char* what) {
  for (const auto& [state, when] : states) {
    SCOPED_TRACE(std::string(what) + " " + when);
    folder.show(state);
    c.invariant(folder.root());
    expectfinishedonmodel(c, folder);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace

powercutcount sweeppowercuts(const sweepcase& c) {
  scratch dir;
  c.layout(dir.root());
  cutstates states;
  powercutcount count;
  std::uint64_t folderflushes = 0;
  {
    modelfilesystem model(c.system);
    const sweptrun run = runonmodel(c, dir.root(), model, states, count.calls);
    EXPECT_EQ(run.exitcode, cli::exitdone) << run.output;
    if (c.silent) {
      EXPECT_EQ(run.output, "");
    }
    folderflushes = model.folderflushes();
    materialize(model.cached(utf8(dir.root())), dir.root());
    c.finished(dir.root(), run);
  }
  for (std::uint64_t k = 1; k <= folderflushes; ++k) {
    states.run = "with folder flush " + std::to_string(k) + " failed, ";
    scratch struckdir;
    c.layout(struckdir.root());
    modelsettings striking = c.system;
    std::uint64_t seen = 0;
    striking.folderflushfails = [&seen, k](const std::string&) { return ++seen == k; };
    modelfilesystem model(striking);
    std::uint64_t calls = 0;
    const sweptrun run = runonmodel(c, struckdir.root(), model, states, calls);
    SCOPED_TRACE(states.run + "the run's lines: " + run.output);
    EXPECT_EQ(run.exitcode, cli::exitproblem) << run.output;
    EXPECT_NE(run.output, "");
    ++count.struck;
  }
  judgedfolder judged(c);
  judge(c, judged, states.crashes, "a crash");
  judge(c, judged, states.allunflushed, "a power cut that lost everything unflushed,");
  judge(c, judged, states.onefolder, "a power cut");
  count.crashes = states.crashes.size();
  count.allunflushed = states.allunflushed.size();
  count.onefolder = states.onefolder.size();
  std::cout << "[ sweep    ] " << count.calls << " calls" << ofwhat(c)
            << " cut on the model file system, " << count.struck
            << " runs with a failed flush after a rename; judged " << count.crashes
            << " states after a crash, " << count.allunflushed
            << " after a power cut that lost everything unflushed, " << count.onefolder
            << " after one that lost one folder's names\n";
  return count;
}

}  // namespace velkor::testing
