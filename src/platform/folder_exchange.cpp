#include "platform/folder_exchange.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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

int flush_one(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
#if defined(__APPLE__)
  const int error = ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : errno;
#else
  const int error = ::fdatasync(fd) == 0 ? 0 : errno;
#endif
  ::close(fd);
  return error;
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

int flush_to_disk(const std::string& folder) {
  int first_error = flush_one(folder);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory) continue;
    const int error = flush_one(it->path().string());
    if (first_error == 0) first_error = error;
  }
  if (first_error == 0 && ec) first_error = ec.value();
  return first_error;
}

}  // namespace foldmix::platform
