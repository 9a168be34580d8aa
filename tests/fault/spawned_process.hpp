#pragma once

// A program started for a test with a fixed argument list (no shell), its
// standard output read line by line through a pipe and its standard error
// kept in a file. The environment is the test's own, but for the entries a
// test sets for that program alone. Killed and reaped when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace foldmix::testing {

class SpawnedProcess {
 public:
  // `own_environment`: "NAME=value" entries that replace this process's
  // entries of the same names in the program's environment.
  SpawnedProcess(const std::vector<std::string>& argv, std::filesystem::path stderr_file,
                 const std::vector<std::string>& own_environment = {})
      : stderr_file_(std::move(stderr_file)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> entries = environment_with(own_environment);
    std::vector<char*> environment;
    for (auto& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
    if (rc != 0) {
      ::close(output_);
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~SpawnedProcess() {
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(output_);
  }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // The next line of standard output without its line end; nothing at its
  // end or when none is complete within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{output_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Reads lines until one holds `text`; false at the end of the output or
  // after `timeout`.
  bool wait_for_line_with(std::string_view text, std::chrono::milliseconds timeout) {
    while (auto line = read_line(timeout))
      if (line->find(text) != std::string::npos) return true;
    return false;
  }

  // Signals the process unless it has been reaped already.
  void kill(int signal) {
    if (!exit_status_) ::kill(pid_, signal);
  }

  // Waits for the end; the exit code, or 128 + the signal that ended it.
  int wait() {
    if (exit_status_) return *exit_status_;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return *(exit_status_ = -1);
    return *(exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }

  std::string error_output() const {
    std::ifstream in(stderr_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // This process's environment with `own` put in place of the entries of the
  // same names.
  static std::vector<std::string> environment_with(const std::vector<std::string>& own) {
    std::vector<std::string> entries = own;
    const auto named_in_own = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      for (const auto& mine : own)
        if (std::string_view(mine).starts_with(name)) return true;
      return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!named_in_own(*entry)) entries.emplace_back(*entry);
    return entries;
  }

  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::optional<int> exit_status_;
};

}  // namespace foldmix::testing
