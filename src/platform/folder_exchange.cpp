#include "platform/folder_exchange.hpp"

#include "common/regular_file.hpp"
#include "common/run_together.hpp"
#include "common/safe_tree.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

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

// Hands one file's (or folder's) data to the disk. macOS: fsync, which
// reaches the drive but not past its cache; see flush_drive_cache.
int flush_one(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
#if defined(__APPLE__)
  const int error = ::fsync(fd) == 0 ? 0 : errno;
#else
  const int error = ::fdatasync(fd) == 0 ? 0 : errno;
#endif
  ::close(fd);
  return error;
}

#if defined(__APPLE__)
// Has the drive write out its cache (F_FULLFSYNC), which holds everything
// handed to it before.
int flush_drive_cache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  const int error = ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}
#endif

// Whether the walk stands at a folder deeper than kMaxWalkDepth, where it
// stops instead of entering it.
bool beyond_walk_depth(const std::filesystem::recursive_directory_iterator& it, std::filesystem::file_type type) {
  return type == std::filesystem::file_type::directory && static_cast<std::size_t>(it.depth()) >= kMaxWalkDepth;
}

// Files flushed at once: each flush waits for the disk, and the file system
// writes many of them out in one journal commit, so a few dozen at a time
// take hardly longer than one, and one after the other take a commit each.
constexpr unsigned kFlushThreads = 32;

// The folder and everything under it (links not followed), handed out one
// path at a time to the threads that flush them, with the first failure in
// listing order.
class FlushQueue {
 public:
  explicit FlushQueue(const std::string& folder) : folder_(folder), it_(folder, walk_error_) {}

  // The next path and its place in the listing; nothing at the end.
  std::optional<std::pair<std::size_t, std::string>> take() {
    const std::lock_guard lock(mutex_);
    if (taken_ == 0) return std::pair{taken_++, folder_};
    for (; !walk_error_ && it_ != std::filesystem::recursive_directory_iterator(); it_.increment(walk_error_)) {
      std::error_code kind_error;
      const auto type = it_->symlink_status(kind_error).type();
      if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory) continue;
      if (beyond_walk_depth(it_, type)) {
        walk_error_ = std::make_error_code(std::errc::filename_too_long);
        break;
      }
      std::pair next{taken_++, it_->path().string()};
      it_.increment(walk_error_);
      return next;
    }
    return std::nullopt;
  }

  void failed(std::size_t place, int error) {
    const std::lock_guard lock(mutex_);
    if (place < first_failure_.first) first_failure_ = {place, error};
  }

  int first_error() {
    const std::lock_guard lock(mutex_);
    if (first_failure_.second != 0) return first_failure_.second;
    return walk_error_.value();
  }

 private:
  std::mutex mutex_;
  const std::string folder_;
  std::error_code walk_error_;
  std::filesystem::recursive_directory_iterator it_;
  std::size_t taken_ = 0;
  std::pair<std::size_t, int> first_failure_{SIZE_MAX, 0};
};

#if defined(__linux__)
// What else may wait for the disk when the whole file system is flushed
// instead of the folder's files one by one.
constexpr std::uint64_t kOthersUnwrittenLimitKib = 16 * 1024;

// The size of the regular files under `folder` (links not followed);
// nothing when it cannot be listed.
std::optional<std::uint64_t> tree_bytes(const std::string& folder) {
  std::error_code error;
  std::uint64_t bytes = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // The listing's own type, so that only regular files are stat'ed (once).
    std::error_code kind_error;
    const auto type = it->symlink_status(kind_error).type();
    if (beyond_walk_depth(it, type)) return std::nullopt;
    if (type == std::filesystem::file_type::regular) {
      const auto size = it->file_size(kind_error);
      if (!kind_error) bytes += size;
    }
  }
  if (error) return std::nullopt;
  return bytes;
}

// Whether the data waiting for the disk is mostly the folder's own
// (`own_bytes`), so that flushing the whole file system waits for little else.
bool little_else_waits_for_the_disk(std::uint64_t own_bytes) {
  constexpr std::size_t kMaxMeminfoBytes = 64 * 1024;
  auto text = read_small_file("/proc/meminfo", {.max_bytes = kMaxMeminfoBytes, .too_large = "too large"});
  if (!text) return false;
  const auto waiting = unwritten_kib(*text);
  return waiting && *waiting <= own_bytes / 1024 + kOthersUnwrittenLimitKib;
}
#endif

}  // namespace

std::optional<std::uint64_t> unwritten_kib(std::string_view meminfo) {
  std::uint64_t total = 0;
  for (const std::string_view key : {std::string_view("Dirty:"), std::string_view("Writeback:")}) {
    const auto at = meminfo.find(key);
    if (at == std::string_view::npos || (at != 0 && meminfo[at - 1] != '\n')) return std::nullopt;
    auto rest = meminfo.substr(at + key.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::uint64_t kib = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (error != std::errc() || !std::string_view(end, rest.data() + rest.size()).starts_with(" kB")) return std::nullopt;
    total += kib;
  }
  return total;
}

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

int rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  const int error = rename_exclusive(from_dir, from, to_dir, to);
  if (!rename_flag_unsupported(error)) return error;
  struct stat info {};
  if (::fstatat(to_dir, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

// EINVAL: the file system does not know the flag; ENOSYS: the kernel has no
// renameat2.
bool rename_flag_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int flush_to_disk(const std::string& folder) {
#if defined(__linux__)
  if (const auto bytes = tree_bytes(folder)) return flush_to_disk(folder, *bytes);
#endif
  return flush_each_file(folder);
}

int flush_to_disk(const std::string& folder, std::uint64_t file_bytes) {
#if defined(__linux__)
  if (little_else_waits_for_the_disk(file_bytes)) return flush_file_system(folder);
#else
  static_cast<void>(file_bytes);
#endif
  return flush_each_file(folder);
}

int flush_file_system(const std::string& folder) {
#if defined(__linux__)
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
#else
  return flush_each_file(folder);
#endif
}

int flush_each_file(const std::string& folder) {
  FlushQueue queue(folder);
  const auto work = [&queue] {
    while (auto next = queue.take()) {
      if (const int error = flush_one(next->second); error != 0) queue.failed(next->first, error);
    }
  };
  run_together(kFlushThreads, work, work);
  const int error = queue.first_error();
#if defined(__APPLE__)
  // fsync hands each file to the drive; one F_FULLFSYNC then has the drive
  // write out its cache, which now holds all of them.
  if (error == 0) return flush_drive_cache(folder);
#endif
  return error;
}

}  // namespace foldmix::platform
