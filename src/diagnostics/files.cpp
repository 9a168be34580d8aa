#include "diagnostics/files.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

namespace foldmix::diagnostics {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace


Result<OpenFile> open_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  return OpenFile{std::move(fd), info.st_size};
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

Result<std::string> read_utf8_text(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  std::string text;
  try {
    // The file may grow while it is read (other threads append to the log),
    // so it is read to its end rather than to the size it had when opened.
    for (;;) {
      const std::size_t used = text.size();
      text.resize(used + kChunkBytes);
      auto got = read_some(file->fd.get(), text.data() + used, kChunkBytes);
      if (!got) return fail(got.error());
      text.resize(used + *got);
      if (*got < kChunkBytes) break;
    }
  } catch (const std::bad_alloc&) {
    return fail(os_error(ENOMEM));
  } catch (const std::length_error&) {
    return fail(os_error(EFBIG));
  }
  if (!is_valid_utf8(text)) return fail(kNotUtf8);
  return text;
}

}  // namespace foldmix::diagnostics
