// Linux stand-in for the macOS `open -a PATH`: starts the application
// bundle's executable (Contents/MacOS/<CFBundleExecutable>) detached and
// returns at once.

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Reads CFBundleExecutable from the bundle's Info.plist. The result is empty when the file cannot
// be opened or parsed, when its root is not a dictionary, or when the value is missing, not a
// string, empty or contains a slash.
std::optional<std::string> bundle_executable(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  plist_t root = nullptr;
  if (plist_is_binary(bytes.data(), bytes.size()))
    plist_from_bin(bytes.data(), bytes.size(), &root);
  else
    plist_from_xml(bytes.data(), bytes.size(), &root);
  if (root == nullptr) return std::nullopt;
  std::optional<std::string> name;
  // The item belongs to the root and is freed with it; only the string read from it below is a
  // separate allocation.
  plist_t item = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "CFBundleExecutable") : nullptr;
  if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
    char* value = nullptr;
    plist_get_string_val(item, &value);
    // Refusing a slash keeps the name to a single path component under Contents/MacOS.
    if (value != nullptr && value[0] != '\0' && std::strchr(value, '/') == nullptr) name = value;
    std::free(value);
  }
  plist_free(root);
  return name;
}

// Double fork so the application is nobody's child and outlives this tool.
bool start_detached(const fs::path& program) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    // The middle process leaves at once, so the application is adopted by another process. _exit
    // skips the exit handlers and stdio buffers copied from the parent.
    if (::fork() != 0) ::_exit(0);
    // Only standard input is replaced; output and error output remain those of the caller.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  // Reaps the middle process, which ends immediately, so this does not wait for the application.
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
  // With an error code, a path that does not exist gives false instead of an exception.
  std::error_code ec;
  auto name = fs::is_directory(bundle, ec) ? bundle_executable(bundle) : std::nullopt;
  const fs::path program = name ? bundle / "Contents/MacOS" / *name : fs::path();
  // The file type is checked too, because a directory can also pass the X_OK test.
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
