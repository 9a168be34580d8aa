#pragma once

// Runs a function in a forked child and returns its exit status, for tests
// of process-wide state that is set once (the installed logger, HOME, uid).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace foldmix::testing {

inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace foldmix::testing
