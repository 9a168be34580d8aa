#include "common/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace foldmix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int UniqueFd::close() {
  // Linux releases the descriptor even when close fails, so it is not retried.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_error(int code) { return std::generic_category().message(code); }

}  // namespace foldmix
