#include "common/safe_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

namespace foldmix {
namespace fs = std::filesystem;

std::string nested_too_deep() {
  return "the folder is nested more than " + std::to_string(kMaxWalkDepth) + " levels deep";
}

std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::optional<std::vector<std::string_view>> normalized_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::string_view part : split_components(name)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  return parts;
}

bool stays_inside(std::string_view name) { return normalized_components(name).has_value(); }

Result<UniqueFd> open_folder_chain(int top, std::span<const std::string_view> components, FolderMode mode) {
  // Earlier folders are kept open only when a ".." may need to go back to
  // them, so a deep walk without ".." holds one descriptor at a time.
  const bool may_climb = std::ranges::find(components, std::string_view("..")) != components.end();
  std::vector<UniqueFd> chain;
  const auto current = [&] { return chain.empty() ? top : chain.back().get(); };
  for (std::string_view part : components) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (chain.empty()) return fail("the path leaves the destination");
      chain.pop_back();
      continue;
    }
    const std::string folder(part);
    const bool created = ::mkdirat(current(), folder.c_str(), mode.mode) == 0;
    if (!created && errno != EEXIST) return fail(os_error(errno));
    UniqueFd next(::openat(current(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(os_error(errno));
    if (created && mode.exact && ::fchmod(next.get(), mode.mode) != 0) return fail(os_error(errno));
    if (!may_climb && !chain.empty()) chain.pop_back();
    chain.push_back(std::move(next));
  }
  if (!chain.empty()) return std::move(chain.back());
  UniqueFd same(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (!same) return fail(os_error(errno));
  return same;
}

Result<UniqueFd> open_folders(const fs::path& destination, std::span<const std::string_view> components) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(error.message());
  UniqueFd top(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return fail(os_error(errno));
  return open_folder_chain(top.get(), components);
}

// O_NOFOLLOW refuses a symbolic link at the name; O_NONBLOCK keeps a FIFO
// there from blocking the open, and the type check refuses it and any other
// special file.
Result<UniqueFd> create_regular_file(int folder, const std::string& name, std::optional<mode_t> exact_mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd file(::openat(folder, name.c_str(), kFlags, exact_mode ? 0600 : 0666));
  if (!file) return fail(os_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (exact_mode && ::fchmod(file.get(), *exact_mode) != 0) return fail(os_error(errno));
  return file;
}

std::optional<std::vector<std::string>> names_in(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto close_listing = [](DIR* listing) { ::closedir(listing); };
  const std::unique_ptr<DIR, decltype(close_listing)> listing(::fdopendir(fd), close_listing);
  if (!listing) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  return names;
}

namespace {

// How deep a removal goes below the top of the tree it removes before it
// moves a folder up to that top instead of entering it; the recursion and
// the descriptors it holds stay within this however deep the tree is.
constexpr int kRemovalDepth = 16;

// Removes `name` from the open folder `folder` when it is not a folder
// (a link is removed itself); false when it is a folder.
Result<bool> unlink_unless_folder(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return fail(os_error(errno));  // Linux says EISDIR, POSIX EPERM
  return false;
}

// The removal of one tree, whose top is open as `top`.
class TreeRemoval {
 public:
  explicit TreeRemoval(int top) : top_(top) {}

  // Empties the top. A folder moved up during a pass is removed in the next
  // one; the top is empty when a pass finds nothing in it.
  Result<void> empty_top() {
    for (;;) {
      auto names = names_in(top_, ".");
      if (!names) return fail(os_error(errno));
      if (names->empty()) return {};
      for (const std::string& child : *names)
        if (auto removed = remove(top_, child, 1); !removed) return removed;
    }
  }

 private:
  // Removes `name` of the open folder `folder`; `name` is `depth` levels
  // below the top.
  Result<void> remove(int folder, const std::string& name, int depth) {
    auto unlinked = unlink_unless_folder(folder, name);
    if (!unlinked) return fail(unlinked.error());
    if (*unlinked) return {};
    if (depth == kRemovalDepth) return move_to_top(folder, name);
    const UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return fail(os_error(errno));
    auto names = names_in(sub.get(), ".");
    if (!names) return fail(os_error(errno));
    for (const std::string& child : *names)
      if (auto removed = remove(sub.get(), child, depth + 1); !removed) return removed;
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return fail(os_error(errno));
    return {};
  }

  // Renames the folder into the top under a name no entry there has. An
  // empty folder of that name may be replaced: it was to be removed anyway.
  Result<void> move_to_top(int folder, const std::string& name) {
    for (;;) {
      const std::string fresh = ".removing-" + std::to_string(++moved_);
      if (::renameat(folder, name.c_str(), top_, fresh.c_str()) == 0) return {};
      if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR) return fail(os_error(errno));
    }
  }

  int top_;
  std::uint64_t moved_ = 0;
};

}  // namespace

Result<void> remove_tree_at(int parent, const std::string& name) {
  auto unlinked = unlink_unless_folder(parent, name);
  if (!unlinked) return fail(unlinked.error());
  if (*unlinked) return {};
  const UniqueFd top(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return fail(os_error(errno));
  if (auto emptied = TreeRemoval(top.get()).empty_top(); !emptied) return emptied;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return fail(os_error(errno));
  return {};
}

Result<void> remove_tree(const fs::path& path) { return remove_tree_at(AT_FDCWD, path.native()); }

Result<void> write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace foldmix
