/*
 * Runs a command once cleanly to count its file-system calls, then again for each call with that
 * one failing or the program cut off there. Each round gets a fresh scratch folder, is checked
 * against the case's rules, and is finished by a clean run in the same folder. Failures are
 * injected in process; cut-offs end a separate program. Both rely on the swept run making its
 * calls as the counted one did, so the same rewrites must apply.
 */
#include "tests/support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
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

std::uint64_t sweepfailures(const sweepcase& c) {
  const std::uint64_t count = countcalls(c);
  // With a count of 0 the loop would not run and the sweep would pass without testing anything.
  EXPECT_GT(count, 0u);
  for (std::uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    scratch dir;
    c.layout(dir.root());
    faultplan plan = failat(n);
    plan.rewrites = c.rewrites;
    faultinjection faulty(platform::realfilesystem(), std::move(plan));
    const sweptrun run = runinprocess(c, dir.root(), faulty);
    // No hit means the run ended before reaching call n, so nothing was failed and the checks
    // below would prove nothing.
    if (!faulty.hit()) {
      ADD_FAILURE() << "the run made fewer calls than the clean one\n" << run.output;
      break;
    }
    const faultcall& hit = *faulty.hit();
    SCOPED_TRACE(hit.operation + " " + hit.path + "\n" + run.output);
    c.invariant(dir.root());
    // The one check here that a case may leave unset; calling an empty std::function throws.
    if (c.afterfailure) c.afterfailure(dir.root());
    if (c.workedaround.contains(hit.operation)) {
      EXPECT_EQ(run.exitcode, cli::exitdone);
      EXPECT_EQ(run.output, "");
      c.finished(dir.root(), run);
    } else {
      EXPECT_EQ(run.exitcode, cli::exitproblem);
      EXPECT_EQ(lines(run.output), 1u);
    }
    expectfinishedbyacleanrun(c, dir.root());
    // A fatal assertion inside a callback returns only from that callback, so the loop has to look
    // for it; EXPECT failures let the sweep go on.
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::cout << "[ sweep    ] " << count << " calls" << ofwhat(c) << " failed in turn\n";
  return count;
}

std::uint64_t sweepcutoffs(const sweepcase& c) {
  const std::uint64_t count = countcalls(c);
  EXPECT_GT(count, 0u);
  // Goes one past the count: with 3 calls, rounds 1 to 3 are to be cut off and round 4 should run
  // to its end.
  for (std::uint64_t n = 1; n <= count + 1; ++n) {
    SCOPED_TRACE("cut off at call " + std::to_string(n) + " of " + std::to_string(count));
    scratch dir;
    c.layout(dir.root());
    std::vector<std::string> command = c.command(dir.root());
    // The case's program name gives way to the tool's path, so `command` must return at least one
    // word.
    command[0] = VELKOR_FAULTABLE;
    std::vector<std::string> environment = c.environment;
    environment.push_back("VELKOR_FAULT=cutoff:" + std::to_string(n));
    const programresult result = runprogram(command, environment);
    SCOPED_TRACE(result.output);
    // The tool built on the seam makes the calls the run counted made, but
    // a system may answer one otherwise under load (seen once under Wine)
    // and the run take fewer: one that ended before its cut-off must have
    // ended whole and silent.
    if (n > count || (result.exitcode == cli::exitdone && result.output.empty())) {
      if (n <= count) std::cout << "[ sweep    ] the run cut off at call " << n << " ended first\n";
      EXPECT_EQ(result.exitcode, cli::exitdone);
      EXPECT_EQ(result.output, "");
      c.invariant(dir.root());
      c.finished(dir.root(), {result.exitcode, result.output});
      break;
    }
    // Only this exit status shows that the cut-off took place; an ordinary error, a signal or a
    // failed start ends the sweep.
    if (result.exitcode != cutoffexitcode) {
      ADD_FAILURE() << "exit status " << result.exitcode << (result.started ? "" : ", not started");
      break;
    }
    c.invariant(dir.root());
    // Runs in process on the tree the separate program left behind, to show that an interrupted
    // run can be completed.
    expectfinishedbyacleanrun(c, dir.root());
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::cout << "[ sweep    ] " << count << " cut-offs" << ofwhat(c) << "\n";
  return count;
}

}  // namespace velkor::testing
