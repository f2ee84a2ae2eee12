// Runs the built tool as a user would, for the end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

#ifndef VELKOR_BINARY
#error "VELKOR_BINARY names the tool under test"
#endif

namespace velkor::testing {

inline programresult velkor(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VELKOR_BINARY);
  return runprogram(arguments);
}

// Runs that change nothing, all started at once (a process start costs more
// than such a run, under Wine most), each result in the order of `calls`.
inline std::vector<programresult> velkorsidebyside(
    const std::vector<std::vector<std::string>>& calls) {
  std::vector<std::unique_ptr<runningprogram>> running;
  for (std::vector<std::string> arguments : calls) {
    arguments.insert(arguments.begin(), VELKOR_BINARY);
    running.push_back(std::make_unique<runningprogram>(arguments));
  }
  std::vector<programresult> results;
  for (const auto& program : running) results.push_back(program->wait());
  return results;
}

// Standard output is a text stream: on Windows each "\n" the tool prints
// reaches the pipe as "\r\n", as from any console program.
inline std::string lines(const std::string& text) {
#ifdef _WIN32
  std::string windows;
  for (const char c : text) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  return windows;
#else
  return text;
#endif
}

}  // namespace velkor::testing
