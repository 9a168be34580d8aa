#pragma once

// An owned file descriptor, and the operating system's text for an errno.

#include <string>
#include <utility>

namespace foldmix {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now and returns close's errno (0 on success): on some file
  // systems a failed close is the only sign that written data was lost.
  int close();

 private:
  void reset();
  int fd_;
};

std::string os_error(int code);

}  // namespace foldmix
