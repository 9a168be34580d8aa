// foldmix-bench-install API_BASE CA_FILE: one install end to end as the
// install_plugin command runs it (version service, download, unpack, marker,
// debug mode), logging to the installer log under $HOME.

#include "installer/install.hpp"
#include "logging/installer_log.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: foldmix-bench-install API_BASE CA_FILE\n");
    return 2;
  }
  foldmix::logging::init();
  const auto installed = foldmix::installer::install_latest(argv[1], {.extra_ca_file = argv[2]});
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
