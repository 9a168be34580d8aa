// foldmix-list-fds [FILE]
//
// Writes the numbers of the descriptors it was started with, one a line in
// ascending order, to FILE or else to standard output. The descriptor of its
// own listing is left out, and FILE is opened only after the listing.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 2;
  const int own = ::dirfd(listing);
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(listing);
  std::sort(fds.begin(), fds.end());

  std::FILE* out = argc > 1 ? std::fopen(argv[1], "we") : stdout;
  if (out == nullptr) return 3;
  for (const int fd : fds) std::fprintf(out, "%d\n", fd);
  return std::fclose(out) == 0 ? 0 : 3;
}
