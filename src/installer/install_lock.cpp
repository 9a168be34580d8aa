#include "installer/install_lock.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;

Result<InstallLock> take_install_lock(const Places& places) {
  // Beside nothing that CEP or Illustrator reads.
  const fs::path file = places.install_lock();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // flock locks belong to the open file, so a second open in this process
  // (a second task) is refused like another process.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return fail(fmt::format("Failed to open the install lock {}: {}", path_text(file), os_error(errno)));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(std::string(kInstallInProgress));
    return fail(fmt::format("Failed to take the install lock {}: {}", path_text(file), os_error(errno)));
  }
  return InstallLock(std::move(fd));
}

}  // namespace foldmix::installer
