// Linux stand-in for the macOS `open -a PATH`: starts the application
// bundle's executable (Contents/MacOS/<CFBundleExecutable>) detached and
// returns at once.

#include "plist_file.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> bundle_executable(const fs::path& bundle) {
  const auto info = foldmix::stand_ins::read_plist_dict(bundle / "Contents/Info.plist");
  if (info.read != foldmix::stand_ins::PlistRead::ok) return std::nullopt;
  auto name = foldmix::stand_ins::dict_string(info.dict.get(), "CFBundleExecutable");
  // A name, not a path: the executable must be inside the bundle.
  if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
  return name;
}

// Standard input and error from /dev/null, output shared, and no other
// descriptor: the application inherits nothing its caller left open, as on
// macOS, where the system rather than the caller starts it. The caller may be
// reading this tool's error output through a pipe until the tool exits; an
// application holding that pipe would keep it open after the caller stopped
// reading, and die of SIGPIPE on its next message.
void keep_only_standard_streams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(127);
  for (const int stream : {STDIN_FILENO, STDERR_FILENO})
    if (null != stream) ::dup2(null, stream);  // a copy does not keep close-on-exec
  if (null <= STDERR_FILENO) ::fcntl(null, F_SETFD, 0);  // a stream was closed: this is it now
  ::closefrom(STDERR_FILENO + 1);
}

// Double fork so the application is nobody's child and outlives this tool.
bool start_detached(const fs::path& program) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    keep_only_standard_streams();
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-a") != 0) {
    std::fputs("usage: open -a APPLICATION_BUNDLE\n", stderr);
    return 1;
  }
  const fs::path bundle = argv[2];
  std::error_code ec;
  auto name = fs::is_directory(bundle, ec) ? bundle_executable(bundle) : std::nullopt;
  const fs::path program = name ? bundle / "Contents/MacOS" / *name : fs::path();
  if (!name || !fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", argv[2]);
    return 1;
  }
  if (!start_detached(program)) {
    std::fprintf(stderr, "Unable to start application '%s'\n", argv[2]);
    return 1;
  }
  return 0;
}
