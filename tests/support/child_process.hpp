#pragma once

// Runs a function in a forked child and returns its exit status, for tests
// of process-wide state that is set once (the installed logger, HOME, uid)
// and of code that could block for good.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <system_error>

namespace foldmix::testing {

inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit status of a child that run_in_child_with_deadline ended.
inline constexpr int kOutOfTime = 128 + SIGALRM;

// As run_in_child, for code that must not block: the child is ended by
// SIGALRM once `seconds` have passed, and returns kOutOfTime.
inline int run_in_child_with_deadline(unsigned seconds, const std::function<int()>& body) {
  return run_in_child([&] {
    ::alarm(seconds);
    return body();
  });
}

inline constexpr uid_t kUnprivilegedId = 54321;

// In a child running as root: hands `tree` to an ordinary user without an
// account entry and becomes that user, so permission checks apply again.
// Does nothing for a child that is not root. False when the switch failed.
inline bool drop_root_keeping(const std::filesystem::path& tree) {
  if (::geteuid() != 0) return true;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return false;
  return ::chown(tree.c_str(), kUnprivilegedId, kUnprivilegedId) == 0 && ::setgid(kUnprivilegedId) == 0 &&
         ::setuid(kUnprivilegedId) == 0;
}

}  // namespace foldmix::testing
