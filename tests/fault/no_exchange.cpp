// libfoldmix-no-exchange.so: preloaded (LD_PRELOAD) into a program under
// test, it makes this file system look like one that cannot exchange two
// names or refuse to replace one (a network share, some FUSE mounts):
// renameat2 with any flag fails with EINVAL, as such file systems answer.
//
// With FOLDMIX_STOP_AFTER_SET_ASIDE set, the process stops for good right
// after renaming a folder to a ".foldmix-set-aside-" name, having written
// "set aside" as one line to standard output, so that a test can kill it
// between the two renames of a swap.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using RenameAt = int (*)(int, const char*, int, const char*);

bool sets_aside(const char* to) {
  const char* name = std::strrchr(to, '/');
  name = name == nullptr ? to : name + 1;
  return std::strncmp(name, ".foldmix-set-aside-", 19) == 0;
}

void stop_if_asked(const char* to) {
  if (std::getenv("FOLDMIX_STOP_AFTER_SET_ASIDE") == nullptr || !sets_aside(to)) return;
  static const char line[] = "set aside\n";
  if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0) _exit(3);
  for (;;) ::pause();
}

}  // namespace

extern "C" {

int renameat2(int, const char*, int, const char*, unsigned int flags) {
  // Without flags it would be a plain renameat; nobody here calls it so.
  (void)flags;
  errno = EINVAL;
  return -1;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = reinterpret_cast<RenameAt>(::dlsym(RTLD_NEXT, "renameat"));
  const int result = real(from_dir, from, to_dir, to);
  if (result == 0) stop_if_asked(to);
  return result;
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

}  // extern "C"
