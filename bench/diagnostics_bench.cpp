// foldmix-bench-diagnostics: writes the diagnostic archive of $HOME to its
// Desktop, as the collect_diagnostics command does, and prints its path.

#include "common/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "platform/desktop.hpp"
#include "platform/home.hpp"
#include "platform/tools.hpp"

#include <cstdio>
#include <filesystem>

int main() {
  namespace diagnostics = foldmix::diagnostics;
  const auto places =
      foldmix::installer::places_for(foldmix::platform::home_dir(), std::filesystem::temp_directory_path(),
                                     foldmix::platform::tool_folders_from_environment());
  const auto archive =
      diagnostics::collect_and_package(places, foldmix::platform::desktop_dir_from_environment(),
                                       foldmix::build::kApplicationsDir,
                                       diagnostics::Clock::now(), FOLDMIX_PROGRAM_VERSION);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().c_str());
    return 1;
  }
  std::printf("%s\n", archive->c_str());
  return 0;
}
