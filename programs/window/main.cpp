#include "app/app.hpp"
#include "common/build_settings.hpp"
#include "common/exit_status.hpp"
#include "shell/gtk/backend.hpp"

#include <cstdio>
#include <string_view>

namespace {

// This program's version: set for its source alone by programs/CMakeLists.txt
// (the demo builds the same main again in a newer version).
constexpr std::string_view kVersion = FOLDMIX_PROGRAM_VERSION;

}  // namespace

int main(int argc, char** argv) {
  // The program takes no arguments but two: the flag a WebDriver passes
  // when it starts the program for an automated test, and --version, which
  // a self-update asks of a new program before putting it in place (it
  // prints the version and exits before anything of the window starts).
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("%s %.*s\n", foldmix::build::kProgramName, static_cast<int>(kVersion.size()), kVersion.data());
      return foldmix::kExitSuccess;
    }
    automation = automation || arg == "--automation";
  }
  return foldmix::app::run(
      {.version = kVersion, .backend = foldmix::shell::gtk::backend(), .automation = automation});
}
