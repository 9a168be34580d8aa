#pragma once

// Runs a function in a forked child and returns its exit status, for tests
// of process-wide state that is set once (the installed logger, HOME, uid)
// and of code that could block for good.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// Environment variables for a child: a name and its value, or nothing to
// unset it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Makes `changes` to this process's environment (and reads TZ again). Only
// ever inside a child's body: the test process's environment stays as every
// other case expects.
inline void set_environment_of_this_child(const EnvironmentChanges& changes) {
  for (const auto& [name, value] : changes) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ::tzset();
}

// Runs `body` in a forked child and returns the text it returned, for a
// case whose subject is process-wide state the code reads for itself (TZ,
// the trusted certificates, a proxy, HOME at an entry point). A child that
// does not return within a minute, or ends otherwise, gives "child ended
// with status N". A thread this process starts just before the fork may
// hold the allocator's lock in the child: start servers the child needs in
// the child.
inline std::string in_child(const std::function<std::string()>& body) {
  // Closed on exec: what the child starts keeps no end of it open.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "cannot make a pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(60);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "cannot start a child";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return text;
}

// in_child, the child's environment changed by `changes` first.
inline std::string in_child_with_environment(const EnvironmentChanges& changes,
                                             const std::function<std::string()>& body) {
  return in_child([&] {
    set_environment_of_this_child(changes);
    return body();
  });
}

}  // namespace foldmix::testing
