#include "doctor/readable_tree.hpp"

#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace foldmix::doctor {
namespace {

// A folder being walked: its open descriptor and the names still to visit.
struct Frame {
  UniqueFd fd;
  std::string path;  // relative to the top, "." for the top itself
  std::vector<std::string> names;
  std::size_t next = 0;
};

std::string joined(const std::string& parent, const std::string& name) {
  return parent == "." ? name : parent + "/" + name;
}

// The folder opened and listed, or why it cannot be: a folder the user
// cannot list or enter is as unreadable as a file.
std::optional<Frame> open_frame(int parent, const std::string& name, std::string path, std::string& error) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent == AT_FDCWD ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(parent, name.c_str(), flags));
  if (!fd || ::faccessat(fd.get(), ".", X_OK, 0) != 0) {
    error = os_error(errno);
    return std::nullopt;
  }
  auto names = names_in(fd.get(), ".");
  if (!names) {
    error = "the folder cannot be listed";
    return std::nullopt;
  }
  std::ranges::sort(*names);
  return Frame{std::move(fd), std::move(path), std::move(*names)};
}

// Visits the next entry of the folder on top of the stack: opens a file,
// or enters a folder. Returns what cannot be read.
std::optional<Unreadable> visit_next(std::vector<Frame>& stack, std::size_t& files) {
  Frame& frame = stack.back();
  const std::string name = frame.names[frame.next++];
  std::string path = joined(frame.path, name);
  struct stat info {};
  if (::fstatat(frame.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return Unreadable{std::move(path), os_error(errno)};
  if (S_ISDIR(info.st_mode)) {
    // The stack holds the top and one frame for each folder below it.
    if (stack.size() > kMaxWalkDepth) return Unreadable{std::move(path), nested_too_deep()};
    std::string error;
    auto sub = open_frame(frame.fd.get(), name, path, error);
    if (!sub) return Unreadable{std::move(path), std::move(error)};
    stack.push_back(std::move(*sub));  // `frame` dangles from here on
  } else if (S_ISREG(info.st_mode)) {
    auto file = open_regular_file_at(frame.fd.get(), name, {.links = Links::refuse});
    if (!file) return Unreadable{std::move(path), file.error()};
    ++files;
  }
  return std::nullopt;
}

}  // namespace

ReadableScan scan_readable(const std::filesystem::path& folder) {
  ReadableScan scan;
  std::string error;
  auto top = open_frame(AT_FDCWD, folder.string(), ".", error);
  if (!top) {
    scan.first_unreadable = Unreadable{".", error};
    return scan;
  }
  std::vector<Frame> stack;
  stack.push_back(std::move(*top));
  while (!stack.empty() && !scan.first_unreadable) {
    if (stack.back().next == stack.back().names.size())
      stack.pop_back();
    else
      scan.first_unreadable = visit_next(stack, scan.files);
  }
  return scan;
}

}  // namespace foldmix::doctor
