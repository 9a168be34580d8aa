/*
 * Opens files under a caller's rules and reads small ones whole. Each path-based call ends in
 * open_regular_file_at, which opens first and then judges the descriptor it got. read_small_file
 * builds on that and on read_some, growing its buffer chunk by chunk, and read_small_utf8_file
 * adds a check of the finished text.
 */
#include "common/regular_file.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace foldmix {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// O_NOFOLLOW fails with ELOOP both for a link at the name and for a loop in
// the folders above it; only the first is a refused link.
bool is_link_at(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

Result<RegularFile> open_regular_file_at(int folder, const std::string& name, const OpenRules& rules) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (rules.links == Links::refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::openat(folder, name.c_str(), flags));
  if (!fd) {
    // errno is saved first because the fstatat in is_link_at can overwrite it before os_error
    // reads it.
    const int error = errno;
    if (error == ELOOP && rules.links == Links::refuse && is_link_at(folder, name))
      return fail(std::string(kSymbolicLink));
    return fail(os_error(error));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  // Folders are tested before the general type check, which would otherwise catch them too and
  // leave rules.folder unused.
  if (S_ISDIR(info.st_mode)) return fail(std::string(rules.folder));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegularFile));
  if (rules.hard_links == HardLinks::refuse && info.st_nlink > 1) return fail(std::string(kHardLinked));
  return RegularFile{std::move(fd), info.st_size};
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, const OpenRules& rules) {
  return open_regular_file_at(AT_FDCWD, path.native(), rules);
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t got = ::read(fd, buffer + used, size - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error(errno));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  return used;
}

Result<std::string> read_small_file(const std::filesystem::path& path, const SmallFileRules& rules) {
  auto file = open_regular_file(path, rules.open);
  if (!file) return fail(file.error());
  // Refuses a file already over the cap before any of it is read; the check in the loop catches
  // one that grows afterwards.
  if (static_cast<std::uintmax_t>(file->size) > rules.max_bytes) return fail(std::string(rules.too_large));
  std::string bytes;
  // One byte past the cap tells a file that grew beyond it from one that
  // ends exactly there.
  const std::size_t wanted = rules.max_bytes + 1;
  for (;;) {
    const std::size_t used = bytes.size();
    // With max_bytes 100000, wanted is 100001 and the chunks are 65536 and 34465 bytes. A file of
    // exactly 100000 bytes fills 34464 of the second and is returned; a longer one fills it and is
    // refused.
    const std::size_t chunk = std::min(kChunkBytes, wanted - used);
    bytes.resize(used + chunk);
    auto got = read_some(file->fd.get(), bytes.data() + used, chunk);
    if (!got) return fail(got.error());
    bytes.resize(used + *got);
    if (bytes.size() > rules.max_bytes) return fail(std::string(rules.too_large));
    // read_some comes back short only at the end of the file, so a full chunk means there may be
    // more to read.
    if (*got < chunk) return bytes;
  }
}

Result<std::string> read_small_utf8_file(const std::filesystem::path& path, const SmallFileRules& rules,
                                         std::string_view not_utf8) {
  auto text = read_small_file(path, rules);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return fail(std::string(not_utf8));
  return text;
}

}  // namespace foldmix
