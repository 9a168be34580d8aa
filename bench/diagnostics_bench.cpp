// foldmix-bench-diagnostics: writes the diagnostic archive of $HOME to its
// Desktop, as the collect_diagnostics command does, and prints its path.

#include "diagnostics/diagnostics.hpp"

#include <cstdio>

int main() {
  const auto archive = foldmix::diagnostics::collect_and_package(FOLDMIX_PROGRAM_VERSION);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().c_str());
    return 1;
  }
  std::printf("%s\n", archive->c_str());
  return 0;
}
