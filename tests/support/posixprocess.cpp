/*
 * Starts programs with posix_spawn and gathers their standard output through a pipe and their end
 * through waitpid. A constructor sets up the descriptors and spawns; the state it fills is what
 * the signalling methods, wait() and the destructor work on. wait() reads until the output ends
 * before it reaps the child, so a program that prints more than a pipe holds is not left blocked.
 * The variant on a pseudo-terminal has a second stream to empty, which a thread of its own does.
 */
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tests/support/process.h"

extern char** environ;

namespace velkor::testing {

namespace {

// Starts `command` with this process's environment and `environment` added,
// and the signals a user stops a program by as a shell leaves them for a
// program in the foreground: a test runner started in the background may
// have been left ignoring them.
int spawnwith(const std::vector<std::string>& command, const std::vector<std::string>& environment,
              const posix_spawn_file_actions_t& actions, pid_t& child) {
  // Both arrays borrow the strings' own memory, so `command` and `environment` must stay unchanged
  // until the spawn returns. Each array ends with a null pointer, which is how the child finds its
  // end.
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these are put back to their default action in
  // the child; this process's own handling is untouched.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag the set of signals above would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // posix_spawn takes argv[0] as a path, without searching PATH, and returns an error number
  // instead of setting errno; 0 means started.
  const int spawned =
      ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

}  // namespace

struct runningprogram::state {
  pid_t child = 0;
  int output = -1;  // the reading end of its standard output
  bool started = false;
  bool waited = false;
};

runningprogram::runningprogram(const std::vector<std::string>& command,
                               const std::vector<std::string>& environment,
                               const std::string& errorfile)
    : state_(std::make_unique<state>()) {
  int pipeends[2];
  // Leaving here keeps `output` at -1 and `started` false, which the destructor and wait() both
  // cope with.
  if (command.empty() || ::pipe(pipeends) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeends[1], STDOUT_FILENO);
  // The child keeps no reading end, or its writes could still succeed after this process had
  // closed its own.
  posix_spawn_file_actions_addclose(&actions, pipeends[0]);
  if (!errorfile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorfile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const int spawned = spawnwith(command, environment, actions, state_->child);
  // This process's writing end is closed next, whether or not the spawn worked: read() reports the
  // end only once every writer is gone, so wait() would otherwise hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeends[1]);
  state_->output = pipeends[0];
  state_->started = spawned == 0;
}

runningprogram::~runningprogram() {
  // A child already reaped is not signalled, as its process number may belong to another by then.
  // After SIGKILL, wait() reaps the child so that no zombie stays.
  if (state_->started && !state_->waited) {
    ::kill(state_->child, SIGKILL);
    wait();
  }
  if (state_->output >= 0) ::close(state_->output);
}

bool runningprogram::started() const { return state_->started; }

programresult runningprogram::wait() {
  programresult result;
  if (state_->waited) return result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(state_->output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  // For a program that did not start, the loop above met its end or an error at once, and the
  // result keeps exit code -1.
  if (!state_->started) return result;
  result.started = true;
  state_->waited = true;

  int status = 0;
  // A signal handled in this process can interrupt the wait; giving up then would leave `status`
  // unset by the child.
  while (::waitpid(state_->child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitcode = WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) result.exitcode = 128 + WTERMSIG(status);
  return result;
}

namespace {

int signalof(userstop how) {
  switch (how) {
    case userstop::interrupt:
      return SIGINT;
    case userstop::terminate:
      return SIGTERM;
    case userstop::hangup:
      return SIGHUP;
  }
  return SIGTERM;
}

}  // namespace

// An interrupt (SIGINT, 2) gives 130, a hangup (1) 129 and a termination (15) 143, the same sum
// wait() makes for a child ended by a signal.
int stoppedexitcode(userstop how) { return 128 + signalof(how); }

void runningprogram::stopasuser(userstop how) {
  if (state_->started) ::kill(state_->child, signalof(how));
}

void runningprogram::stop() {
  // SIGSTOP can be neither caught nor ignored. A stopped child keeps its pipe open, so wait()
  // blocks until resume() or a fatal signal lets it end.
  if (state_->started) ::kill(state_->child, SIGSTOP);
}

void runningprogram::resume() {
  if (state_->started) ::kill(state_->child, SIGCONT);
}

}  // namespace velkor::testing

namespace velkor::testing {

// The reading end is closed before the spawn, so even the child's first write finds no reader.
// Nothing is collected: `output` stays empty, and the exit code tells how the program took it.
programresult runwithoutreader(const std::vector<std::string>& command) {
  programresult result;
  int pipeends[2];
  if (command.empty() || ::pipe(pipeends) != 0) return result;
  ::close(pipeends[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeends[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // With the default action a write to the pipe ends the child by SIGPIPE (13), seen as 141; were
  // the signal inherited as ignored, the write would fail with EPIPE instead.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeends[1]);
  if (spawned != 0) return result;

  result.started = true;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitcode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitcode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace velkor::testing

namespace velkor::testing {

namespace {

// Everything `descriptor` gives until its end, or until a terminal's other
// side is closed by all (EIO), which is how a terminal ends.
std::string readall(int descriptor) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

struct programonterminal::state {
  pid_t child = 0;
  int output = -1;    // the reading end of its standard output
  int terminal = -1;  // the terminal's side the user sees
  std::string shown;
  // Writes `shown` while it runs, so `shown` may be read only after the join.
  std::thread reader;  // drains the terminal while the program runs
  bool started = false;
  bool waited = false;
};

programonterminal::programonterminal(const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment,
                                     unsigned short columns)
    : state_(std::make_unique<state>()) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int device = -1;
  int pipeends[2];
  if (command.empty() || ::openpty(&state_->terminal, &device, nullptr, nullptr, &size) != 0) {
    return;
  }
  if (::pipe(pipeends) != 0) {
    ::close(device);
    // The terminal's user side is already in the state, and the destructor closes it.
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, device, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeends[0]);
  posix_spawn_file_actions_addclose(&actions, state_->terminal);
  const int spawned = spawnwith(command, environment, actions, state_->child);
  // This process's copy of `device` is closed below along with the writing end: while it stayed
  // open, the terminal would not report its end and the join in wait() would block.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeends[1]);
  ::close(device);
  state_->output = pipeends[0];
  state_->started = spawned == 0;
  if (state_->started) {
    // wait() is busy with the pipe until that ends; without this thread a program filling the
    // terminal's buffer would block, and both sides would wait for each other.
    state_->reader = std::thread([this] { state_->shown = readall(state_->terminal); });
  }
}

programonterminal::~programonterminal() {
  if (state_->started && !state_->waited) {
    ::kill(state_->child, SIGKILL);
    // Also joins the reader, since destroying a thread still joinable ends the whole process, and
    // the terminal must not be closed under its read.
    wait();
  }
  if (state_->output >= 0) ::close(state_->output);
  if (state_->terminal >= 0) ::close(state_->terminal);
}

programonterminal::ended programonterminal::wait() {
  ended result;
  if (!state_->started || state_->waited) return result;
  state_->waited = true;
  result.result.started = true;
  result.result.output = readall(state_->output);
  int status = 0;
  while (::waitpid(state_->child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.result.exitcode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.result.exitcode = 128 + WTERMSIG(status);
  // The reader finishes once all holders of the terminal's other side have closed it, so output
  // still buffered there at the child's end is included.
  state_->reader.join();
  result.terminal = state_->shown;
  return result;
}

void programonterminal::stopasuser(userstop how) {
  if (state_->started) ::kill(state_->child, signalof(how));
}

}  // namespace velkor::testing
