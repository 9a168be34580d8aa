#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "update/bundle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace foldmix::update {
namespace fs = std::filesystem;
namespace {

// pkexec's own exit codes: the user dismissed the password dialog (126), or
// was not authorised or could not authenticate (127).
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;
constexpr size_t kMaxErrorBytes = 64 * 1024;

struct ErrorRun {
  std::optional<int> code;  // absent when the child was ended by a signal
  std::string error_output;
};

// Runs `program` with `args`, standard error captured (up to kMaxErrorBytes),
// standard input and output shared.
Result<ErrorRun> run_capturing_errors(const fs::path& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  static_cast<void>(write_end.close());
  if (spawned != 0) return fail(os_error(spawned));

  ErrorRun run;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t room = kMaxErrorBytes - std::min(kMaxErrorBytes, run.error_output.size());
    run.error_output.append(buffer.data(), std::min(room, static_cast<size_t>(got)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

// The helper writes one line; pkexec may write its own before it.
std::string last_line(std::string_view text) {
  std::string line;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (std::string trimmed = trim_white_space(text.substr(start, end - start)); !trimmed.empty())
      line = std::move(trimmed);
    start = end + 1;
  }
  return lossy_utf8(line);
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<fs::path> write_signature(const fs::path& folder, const std::string& signature_text) {
  const fs::path file = folder / "update.minisig";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << signature_text;
  out.close();
  if (!out) return fail(fmt::format("Failed to write the update's signature to {}", path_text(file)));
  return file;
}

Error helper_failed(const ErrorRun& run) {
  if (!run.code) return fail("The update helper was stopped before it finished: the installer was not updated");
  const std::string message = last_line(run.error_output);
  if (!message.empty()) return fail(message);
  return fail(fmt::format("The update helper failed with exit code {}: the installer was not updated", *run.code));
}

}  // namespace

Result<void> replace_bundle_elevated(const fs::path& archive, const std::string& signature_text,
                                     const fs::path& bundle) {
  const auto live = check_bundle(bundle);
  if (!live) return fail(live.error());
  const auto pkexec = platform::find_tool("pkexec");
  if (!pkexec) {
    return fail(fmt::format(
        "The installer's folder {} is not writable, and this system has no way to ask for an administrator's "
        "password (pkexec)",
        path_text(bundle)));
  }
  // The helper that runs with administrator rights is the one in the bundle
  // being replaced: a folder the user could not write, or no password would
  // be needed.
  const fs::path helper = *live / kLibexecFolder / kHelperName;
  if (!is_executable_file(helper))
    return fail(fmt::format("The installer's update helper is missing: {}", path_text(helper)));

  auto folder = platform::TempFolder::create("foldmix-update-signature-");
  if (!folder) return fail(fmt::format("Failed to make a private folder for the update: {}", folder.error()));
  auto signature_file = write_signature(folder->path(), signature_text);
  if (!signature_file) return fail(signature_file.error());

  std::error_code error;
  const fs::path archive_path = fs::weakly_canonical(archive, error);
  if (error) return fail(fmt::format("Failed to unpack the update: {}: {}", path_text(archive), error.message()));
  auto run = run_capturing_errors(*pkexec, {"pkexec", helper.string(), archive_path.string(),
                                            signature_file->string(), live->string()});
  if (!run) return fail(fmt::format("Failed to ask for administrator rights: {}", run.error()));
  if (run->code == 0) return {};
  if (run->code == kDismissed || run->code == kNotAuthorised)
    return fail("Administrator rights were refused: the installer was not updated");
  return helper_failed(*run);
}

}  // namespace foldmix::update
