#include "platform/folder_exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace foldmix::platform {
namespace {

int rename_with_flags(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) {
#if defined(__linux__)
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), flags) == 0) return 0;
  return errno;
#elif defined(__APPLE__)
  if (::renameatx_np(from_dir, from.c_str(), to_dir, to.c_str(), flags) == 0) return 0;
  return errno;
#else
  (void)from_dir, (void)from, (void)to_dir, (void)to, (void)flags;
  return ENOSYS;
#endif
}

}  // namespace

int exchange_names(int a_dir, const std::string& a, int b_dir, const std::string& b) {
#if defined(__APPLE__)
  return rename_with_flags(a_dir, a, b_dir, b, RENAME_SWAP);
#else
  return rename_with_flags(a_dir, a, b_dir, b, RENAME_EXCHANGE);
#endif
}

int rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to) {
#if defined(__APPLE__)
  return rename_with_flags(from_dir, from, to_dir, to, RENAME_EXCL);
#else
  return rename_with_flags(from_dir, from, to_dir, to, RENAME_NOREPLACE);
#endif
}

// EINVAL: the file system does not know the flag; ENOSYS: the kernel has no
// renameat2.
bool rename_flag_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace foldmix::platform
