#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/process.h"

extern char** environ;

namespace velkor::testing {

programresult runprogram(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment) {
  programresult result;
  int pipeends[2];
  if (command.empty() || ::pipe(pipeends) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeends[0]);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeends[1]);

  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeends[0]);
  if (spawned != 0) return result;
  result.started = true;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitcode = WEXITSTATUS(status);
  return result;
}

}  // namespace velkor::testing
