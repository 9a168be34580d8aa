#include "platform/folder_beneath.hpp"

#include <fcntl.h>

#include <cerrno>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace foldmix::platform {

UniqueFd open_folder_beneath(int top, const std::string& relative) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(static_cast<int>(::syscall(SYS_openat2, top, relative.c_str(), &how, sizeof how)));
#else
  (void)top, (void)relative;
  errno = ENOSYS;
  return UniqueFd();
#endif
}

}  // namespace foldmix::platform
