// Runs a program and collects what it printed: for the end-to-end tests,
// which drive the built tool as a user would, and for tests that step two
// runs of it against each other.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {

struct programresult {
  // -1 when the program could not be started or did not end; on POSIX, 128
  // and the signal for one a signal ended, as a shell shows it.
  int exitcode = -1;
  bool started = false;  // false when the system could not start it
  std::string output;    // everything it wrote to standard output
};

// How a user stops a program: Ctrl-C; the system asking it to end (SIGTERM,
// Ctrl-Break on Windows); its terminal or console closed (SIGHUP).
enum class userstop { interrupt, terminate, hangup };

// The exit code of a program so stopped that ends as such a program ends.
int stoppedexitcode(userstop how);

// A program started and left running. `command` holds the program's path
// first, then its arguments, each passed as one argument whatever it
// contains (UTF-8 on Windows). The program inherits this process's environment, plus the
// "NAME=value" entries of `environment`, and its standard error, or writes
// that into a new file at `errorfile` when one is named.
class runningprogram {
 public:
  explicit runningprogram(const std::vector<std::string>& command,
                          const std::vector<std::string>& environment = {},
                          const std::string& errorfile = {});
#ifdef _WIN32
  // Each word as the wide command line holds it, for arguments that have no
  // UTF-8 form.
  explicit runningprogram(const std::vector<std::wstring>& command,
                          const std::vector<std::string>& environment = {},
                          const std::string& errorfile = {});
#endif
  runningprogram(const runningprogram&) = delete;
  runningprogram& operator=(const runningprogram&) = delete;
  // A program never waited for is ended: a failed test leaves none behind.
  ~runningprogram();

  bool started() const;
  // Collects what it prints until it ends, and how it ended; once only.
  programresult wait();
  // Stops it as a user does: the signal on POSIX; on Windows the console's
  // event, delivered as the console delivers it, by a thread started in the
  // program at the system's own control routine.
  void stopasuser(userstop how);
#ifndef _WIN32
  // Stops and resumes it, as SIGSTOP and SIGCONT do.
  void stop();
  void resume();
#endif

 private:
  struct state;
  std::unique_ptr<state> state_;
};

inline programresult runprogram(const std::vector<std::string>& command,
                                const std::vector<std::string>& environment = {}) {
  return runningprogram(command, environment).wait();
}

// Runs a program whose standard output is a pipe that nobody reads, as after
// `| head -1` or a pager quit early: each write to it fails. On POSIX it starts
// with SIGPIPE as a shell leaves it, whatever this process does with it.
programresult runwithoutreader(const std::vector<std::string>& command);

#ifndef _WIN32
// A program started with its standard error on a terminal of its own (a
// pseudo-terminal `columns` wide), as from a user's shell, and its standard
// output in a pipe.
class programonterminal {
 public:
  programonterminal(const std::vector<std::string>& command,
                    const std::vector<std::string>& environment, unsigned short columns);
  programonterminal(const programonterminal&) = delete;
  programonterminal& operator=(const programonterminal&) = delete;
  ~programonterminal();

  // Collects what it prints until it ends; `terminal` is all that reached
  // its terminal. Once only.
  struct ended {
    programresult result;
    std::string terminal;
  };
  ended wait();
  void stopasuser(userstop how);

 private:
  struct state;
  std::unique_ptr<state> state_;
};
#endif

#ifdef _WIN32
inline programresult runprogram(const std::vector<std::wstring>& command,
                                const std::vector<std::string>& environment = {}) {
  return runningprogram(command, environment).wait();
}
#endif

}  // namespace velkor::testing
