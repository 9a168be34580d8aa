/*
 * Turns the installer log into text for the report without loading it whole. read_installer_log
 * opens the file and measures it with utf8_size, and the resulting LogText keeps the open file
 * with that size. stream later reads the same range again through read_at, and text gathers those
 * pieces into one string. Open or check failures become a fixed text instead.
 */
#include "diagnostics/log_text.hpp"

#include "common/text.hpp"
#include "diagnostics/collected_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace foldmix::diagnostics {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::string_view kLogReadFailure = "Failed to read log file: ";

// Takes the offset from the caller and leaves the descriptor's own position alone, so copies of a
// LogText sharing one descriptor do not disturb each other. Returns 0 at the end of the file and
// retries when a signal interrupts.
Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error(errno));
  }
}

// How many bytes the file holds, read to its end (it may grow while read)
// but never past kMaxTextBytes, when they are UTF-8.
Result<std::uint64_t> utf8_size(const RegularFile& file) {
  if (static_cast<std::uintmax_t>(file.size) > kMaxTextBytes) return fail(kTextTooLarge);
  std::string piece(kPieceBytes, '\0');
  Utf8Checker checker;
  std::uint64_t size = 0;
  for (;;) {
    auto got = read_at(file.fd.get(), piece.data(), piece.size(), size);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    size += *got;
    // Tested again because the file may have grown since it was opened; exactly 64 MiB still
    // passes.
    if (size > kMaxTextBytes) return fail(kTextTooLarge);
    if (!checker.add(std::string_view(piece.data(), *got))) return fail(kNotUtf8);
  }
  // The pieces alone cannot show a last character cut off by the end of the file.
  if (!checker.finish()) return fail(kNotUtf8);
  return size;
}

}  // namespace

LogText LogText::of_file(std::shared_ptr<const RegularFile> file, std::uint64_t size) {
  LogText log;
  log.file_ = std::move(file);
  log.file_size_ = size;
  return log;
}

Result<void> LogText::stream(const Sink& sink) const {
  if (!file_) return text_.empty() ? Result<void>() : sink(text_);
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, file_size_)), '\0');
  for (std::uint64_t done = 0; done < file_size_;) {
    // With a size of 150,000 the pieces are at most 65,536, 65,536 and 18,928 bytes; bytes added
    // after the check are not asked for.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file_size_ - done));
    auto got = read_at(file_->fd.get(), piece.data(), wanted, done);
    if (!got) return fail(got.error());
    if (*got == 0) return fail("the log file became shorter");
    if (auto taken = sink(std::string_view(piece.data(), *got)); !taken) return taken;
    done += *got;
  }
  return {};
}

std::string LogText::text() const {
  if (!file_) return text_;
  std::string whole;
  whole.reserve(static_cast<std::size_t>(file_size_));
  // A file that became shorter gives what it still holds.
  static_cast<void>(stream([&whole](std::string_view piece) -> Result<void> {
    whole += piece;
    return {};
  }));
  return whole;
}

LogText read_installer_log(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto file = open_regular_file(path, kCollectedFile);
  if (!file) return std::string(kLogReadFailure) + file.error();
  auto size = utf8_size(*file);
  if (!size) return std::string(kLogReadFailure) + size.error();
  return LogText::of_file(std::make_shared<const RegularFile>(std::move(*file)), *size);
}

}  // namespace foldmix::diagnostics
