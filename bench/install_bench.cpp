// foldmix-bench-install API_BASE CA_FILE: one install end to end as the
// install_plugin command runs it (version service, download, unpack, marker,
// debug mode), logging to the installer log under $HOME.

#include "installer/install.hpp"
#include "logging/installer_log.hpp"
#include "platform/home.hpp"
#include "platform/tools.hpp"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: foldmix-bench-install API_BASE CA_FILE\n");
    return 2;
  }
  const auto places =
      foldmix::installer::places_for(foldmix::platform::home_dir(), std::filesystem::temp_directory_path(),
                                     foldmix::platform::tool_folders_from_environment());
  foldmix::logging::init(places ? std::optional(places->log_folder()) : std::nullopt);
  const auto installed = places ? foldmix::installer::install_latest(*places, argv[1], {.extra_ca_file = argv[2]})
                                : foldmix::Result<foldmix::installer::InstallResult>(foldmix::fail(places.error()));
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
