#include "platform/process.hpp"

#include "platform/executable.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStandInsFolder = "libexec/foldmix-plugin-installer";

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string os_error(int error) { return std::strerror(error); }

std::vector<char*> argv_for(const std::string& name, const std::vector<std::string>& args,
                            std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(name);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
  return ExitStatus{std::nullopt};
}

Result<pid_t> spawn(const std::string& name, const std::vector<std::string>& args,
                    posix_spawn_file_actions_t* actions) {
  auto program = find_tool(name);
  if (!program) return fail(os_error(ENOENT));
  std::vector<std::string> storage;
  auto argv = argv_for(name, args, storage);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), actions, nullptr, argv.data(), environ);
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

}  // namespace

std::vector<fs::path> tool_search_dirs() {
  std::vector<fs::path> dirs;
#if !defined(__APPLE__)
  if (auto self = current_executable()) {
    const fs::path here = self->parent_path();
    if (here.filename() == "bin")
      dirs.push_back(here.parent_path() / kStandInsFolder);  // installed: <prefix>/bin, <prefix>/libexec
    else
      dirs.push_back(here / kStandInsFolder);  // the build tree
  }
#endif
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) dirs.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

std::optional<fs::path> find_tool(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : tool_search_dirs()) {
    fs::path candidate = dir / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<ExitStatus> run_tool(const std::string& name, const std::vector<std::string>& args) {
  auto pid = spawn(name, args, nullptr);
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<CapturedRun> run_tool_capture(const std::string& name, const std::vector<std::string>& args,
                                     std::size_t max_bytes) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(name, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return fail(pid.error());
  }
  CapturedRun run;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t keep = std::min(static_cast<std::size_t>(n), max_bytes - std::min(max_bytes, run.out.size()));
    run.out.append(buffer, keep);
  }
  ::close(pipe_fds[0]);
  auto status = wait_for(*pid);
  if (!status) return fail(status.error());
  run.status = *status;
  return run;
}

}  // namespace foldmix::platform
