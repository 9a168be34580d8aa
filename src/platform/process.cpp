#include "platform/process.hpp"

#include "common/unique_fd.hpp"
#include "platform/child_environment.hpp"
#include "platform/executable.hpp"
#include "platform/user_temp_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

#if defined(__APPLE__)
// The system's own tools, always run from their folder.
constexpr std::string_view kSystemToolsFolder = "/usr/bin";
constexpr std::array<std::string_view, 3> kSystemTools = {"defaults", "open", "sw_vers"};
#endif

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

// The null-terminated list of `entries` that exec takes as an environment.
std::vector<char*> environment_block(const std::vector<std::string>& entries) {
  std::vector<char*> block;
  for (const auto& entry : entries) block.push_back(const_cast<char*>(entry.c_str()));
  block.push_back(nullptr);
  return block;
}

// How often a tool's errors are read while it runs, when it writes none:
// the moment it ends is noticed within this time.
constexpr int kEndCheckMilliseconds = 20;

ExitStatus exit_status_of(int status) {
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
  return ExitStatus{std::nullopt};
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return exit_status_of(status);
}

// Where one of the child's standard streams goes.
struct Route {
  enum Kind { shared, to_fd, to_null } kind = shared;
  int fd = -1;  // for to_fd
};

struct Streams {
  Route out;
  Route err;
  bool input_from_null = false;
};

// The environment of isolated children; set by isolate_children before any
// thread starts, only read after that.
std::optional<std::vector<std::string>>& isolated_environment() {
  static std::optional<std::vector<std::string>> environment;
  return environment;
}

// An isolated child shares none of this process's standard streams.
Streams apart(Streams streams) {
  streams.input_from_null = true;
  for (Route* route : {&streams.out, &streams.err})
    if (route->kind == Route::shared) *route = Route{Route::to_null};
  return streams;
}

// The child's set-up: its standard streams routed as asked, in a session of
// its own when asked, and no other descriptor of this process left open in
// it, whatever its close-on-exec flag (a library may open one without it,
// and another thread's descriptor may be caught between open and fcntl).
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an errno value. A session of its own leaves the child
  // without a controlling terminal.
  int prepare(const Streams& streams, bool own_session) {
    if (streams.input_from_null) {
      if (int error = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return error;
    }
    if (int error = route(STDOUT_FILENO, streams.out)) return error;
    if (int error = route(STDERR_FILENO, streams.err)) return error;
    short flags = own_session ? POSIX_SPAWN_SETSID : 0;
#if defined(__APPLE__)
    // Every descriptor no action names is closed; 0-2 are named here unless
    // an action above already did.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    if (int error = posix_spawnattr_setflags(&attributes_, flags)) return error;
    const std::array<std::pair<int, Route>, 3> routes = {{
        {STDIN_FILENO, streams.input_from_null ? Route{Route::to_null} : Route{}},
        {STDOUT_FILENO, streams.out},
        {STDERR_FILENO, streams.err},
    }};
    for (const auto& [fd, routed] : routes) {
      if (routed.kind != Route::shared) continue;
      if (int error = posix_spawn_file_actions_addinherit_np(&actions_, fd)) return error;
    }
    return 0;
#else
    if (int error = posix_spawnattr_setflags(&attributes_, flags)) return error;
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  int route(int target, Route to) {
    switch (to.kind) {
      case Route::to_fd:
        return posix_spawn_file_actions_adddup2(&actions_, to.fd, target);
      case Route::to_null:
        return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
      case Route::shared:
        break;
    }
    return 0;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// `entries` with HOME set to `home`.
std::vector<std::string> with_home(std::vector<std::string> entries, const fs::path& home) {
  std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("HOME="); });
  entries.push_back("HOME=" + home.string());
  return entries;
}

std::vector<std::string> entries_of(char** block) {
  std::vector<std::string> entries;
  for (char** entry = block; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The child's environment: this process's, or the isolated one once
// isolate_children was called; HOME as `home` says where one is given.
std::optional<std::vector<std::string>> child_environment(const fs::path* home) {
  const auto& isolated = isolated_environment();
  if (home == nullptr) return isolated;
  return with_home(isolated ? *isolated : entries_of(environ), *home);
}

// The one place this program starts another: `program` is the file run,
// `name` its argv[0]; isolated as isolate_children says once it was called,
// and with `home` as its HOME where one is given.
Result<pid_t> spawn_file(const fs::path& program, const std::string& name, const std::vector<std::string>& args,
                         const Streams& streams, const fs::path* home = nullptr) {
  const bool isolated = isolated_environment().has_value();
  SpawnSetup setup;
  if (const int error = setup.prepare(isolated ? apart(streams) : streams, isolated)) return fail(os_error(error));
  std::vector<std::string> storage;
  auto argv = argv_for(name, args, storage);
  const auto entries = child_environment(home);
  auto block = entries ? environment_block(*entries) : std::vector<char*>{};
  char** const environment = entries ? block.data() : environ;
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environment);
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

// The tool `name` as `tools` finds it, with their HOME.
Result<pid_t> spawn(const Tools& tools, const std::string& name, const std::vector<std::string>& args,
                    const Streams& streams) {
  auto program = find_tool(tools, name);
  if (!program) return fail(os_error(ENOENT));
  return spawn_file(*program, name, args, streams, &tools.home);
}

// A pipe whose ends are closed on exec.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here; every child is started with only the descriptors it is
  // given, so the moment between pipe and fcntl leaks nothing.
  if (::pipe(fds) != 0) return fail(os_error(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0)
    return fail(os_error(errno));
  return std::pair{std::move(read_end), std::move(write_end)};
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
}

// Appends what still fits below `max_bytes`; the rest is dropped.
void append_capped(std::string& kept, const char* bytes, std::size_t size, std::size_t max_bytes) {
  const std::size_t room = max_bytes - std::min(max_bytes, kept.size());
  kept.append(bytes, std::min(room, size));
}

// Reads `fd` to its end, keeping the first `max_bytes`.
std::string read_capped(int fd, std::size_t max_bytes) {
  std::string kept;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return kept;
    append_capped(kept, buffer.data(), static_cast<std::size_t>(got), max_bytes);
  }
}

// As read_capped, but gives up at `deadline` (or when it cannot wait any
// longer); false then, and the caller ends the program.
bool read_capped_until(int fd, std::size_t max_bytes, std::chrono::steady_clock::time_point deadline,
                       std::string& kept) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return true;
    append_capped(kept, buffer.data(), static_cast<std::size_t>(got), max_bytes);
  }
}

// Reads what the non-blocking `fd` holds now, keeping the first
// `max_bytes`; false once it has ended (every writer closed it).
bool read_available(int fd, std::size_t max_bytes, std::string& kept) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    append_capped(kept, buffer.data(), static_cast<std::size_t>(got), max_bytes);
  }
}

// Reads `fd` while `pid` runs, and what it holds once `pid` has ended, into
// `kept`; then `pid`'s exit status. Another holder of the pipe's write end
// does not keep it waiting.
Result<ExitStatus> read_while_running(int fd, pid_t pid, std::size_t max_bytes, std::string& kept) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error(errno));
  for (bool open = true;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) return fail(os_error(errno));
    // Once it has ended, all it wrote is in the pipe.
    if (open) open = read_available(fd, max_bytes, kept);
    if (ended == pid) return exit_status_of(status);
    if (!open) return wait_for(pid);
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    ::poll(&ready, 1, kEndCheckMilliseconds);
  }
}

enum class Captured { output, errors };

// Runs the tool with one of its streams read back. Capturing the output
// discards the errors; capturing the errors leaves the output shared.
Result<CapturedRun> run_capturing(const Tools& tools, const std::string& name,
                                  const std::vector<std::string>& args, Captured which, std::size_t max_bytes) {
  auto channel = make_pipe();
  if (!channel) return fail(channel.error());
  auto& [read_end, write_end] = *channel;
  const Route into_pipe{Route::to_fd, write_end.get()};
  const Route out = which == Captured::output ? into_pipe : Route{};
  const Route err = which == Captured::output ? Route{Route::to_null} : into_pipe;
  auto pid = spawn(tools, name, args, {.out = out, .err = err});
  static_cast<void>(write_end.close());
  if (!pid) return fail(pid.error());
  CapturedRun run;
  run.out = read_capped(read_end.get(), max_bytes);
  auto status = wait_for(*pid);
  if (!status) return fail(status.error());
  run.status = *status;
  return run;
}

}  // namespace

void isolate_children() { isolated_environment() = allow_listed_environment(environ, user_temp_dir()); }

std::optional<fs::path> find_tool(const Tools& tools, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
#if defined(__APPLE__)
  if (std::ranges::find(kSystemTools, name) != kSystemTools.end()) {
    fs::path system_tool = fs::path(kSystemToolsFolder) / name;
    if (is_executable_file(system_tool)) return system_tool;
    return std::nullopt;
  }
#endif
  for (const auto& folder : tools.folders) {
    fs::path candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<ExitStatus> run_tool(const Tools& tools, const std::string& name, const std::vector<std::string>& args) {
  auto pid = spawn(tools, name, args, {});
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<CapturedRun> run_tool_capture(const Tools& tools, const std::string& name,
                                     const std::vector<std::string>& args, std::size_t max_bytes) {
  return run_capturing(tools, name, args, Captured::output, max_bytes);
}

Result<ErrorCapture> run_tool_capture_errors(const Tools& tools, const std::string& name,
                                             const std::vector<std::string>& args, std::size_t max_bytes) {
  auto run = run_capturing(tools, name, args, Captured::errors, max_bytes);
  if (!run) return fail(run.error());
  return ErrorCapture{run->status, std::move(run->out)};
}

Result<ErrorCapture> run_tool_capture_own_errors(const Tools& tools, const std::string& name,
                                                 const std::vector<std::string>& args, std::size_t max_bytes) {
  auto channel = make_pipe();
  if (!channel) return fail(channel.error());
  auto& [read_end, write_end] = *channel;
  auto pid = spawn(tools, name, args, {.err = {Route::to_fd, write_end.get()}});
  static_cast<void>(write_end.close());
  if (!pid) return fail(pid.error());
  ErrorCapture run;
  auto status = read_while_running(read_end.get(), *pid, max_bytes, run.errors);
  if (!status) return fail(status.error());
  run.status = *status;
  return run;
}

Result<TimedRun> run_program_capture(const fs::path& program, const std::vector<std::string>& args,
                                     std::size_t max_bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto channel = make_pipe();
  if (!channel) return fail(channel.error());
  auto& [read_end, write_end] = *channel;
  auto pid = spawn_file(program, program.filename().string(), args,
                        {.out = {Route::to_fd, write_end.get()}, .err = {Route::to_null}, .input_from_null = true});
  static_cast<void>(write_end.close());
  if (!pid) return fail(pid.error());
  TimedRun run;
  // The output ends when the program (and whatever it left holding the
  // pipe) is done; a program that does not finish is killed at the limit.
  run.timed_out = !read_capped_until(read_end.get(), max_bytes, deadline, run.out);
  if (run.timed_out) ::kill(*pid, SIGKILL);
  auto status = wait_for(*pid);
  if (!status) return fail(status.error());
  run.status = *status;
  return run;
}

}  // namespace foldmix::platform
