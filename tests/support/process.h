// Runs a program and collects what it printed: for the end-to-end tests,
// which drive the built tool as a user would.
#pragma once

#include <string>
#include <vector>

namespace velkor::testing {

struct programresult {
  int exitcode = -1;     // -1 when the program could not be started or did not exit
  bool started = false;  // false when the system could not start it
  std::string output;    // everything it wrote to standard output
};

// `command` holds the program's path first, then its arguments, each passed
// as one argument whatever it contains (UTF-8 on Windows). The program
// inherits this process's environment, plus the "NAME=value" entries of
// `environment`.
programresult runprogram(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment = {});

#ifdef _WIN32
// The same with each word as the wide command line holds it, for arguments
// that have no UTF-8 form.
programresult runprogram(const std::vector<std::wstring>& command,
                         const std::vector<std::string>& environment = {});
#endif

}  // namespace velkor::testing
