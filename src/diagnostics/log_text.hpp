#pragma once

// The installer log as the report shows it: nothing, a fixed text (why the
// log could not be read), or the log file's first bytes, checked to be UTF-8
// when the report is gathered and read again, piece by piece, when it is
// written, so that a large log is never held in memory. Later lines that
// other threads add to the file are not part of it.

#include "common/regular_file.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace foldmix::diagnostics {

class LogText {
 public:
  LogText() = default;
  LogText(std::string text) : text_(std::move(text)) {}  // NOLINT: a fixed text stands for itself
  LogText(const char* text) : text_(text) {}             // NOLINT

  // The first `size` bytes of the file open as `file`.
  static LogText of_file(std::shared_ptr<const RegularFile> file, std::uint64_t size);

  bool empty() const { return size() == 0; }
  std::uint64_t size() const { return file_ ? file_size_ : text_.size(); }

  // The open log file and how many of its bytes are the text; nothing for a
  // fixed text.
  const RegularFile* file() const { return file_.get(); }

  using Sink = std::function<Result<void>(std::string_view)>;
  // Hands the text to `sink` in pieces of a bounded size. Fails with the
  // operating system's text when the file cannot be read, or "the log file
  // became shorter" when it ends early; a failure of `sink` is passed on.
  Result<void> stream(const Sink& sink) const;

  // The whole text at once.
  std::string text() const;

  friend bool operator==(const LogText& log, std::string_view text) { return log.text() == text; }
  friend std::ostream& operator<<(std::ostream& out, const LogText& log) { return out << log.text(); }

 private:
  std::string text_;
  std::shared_ptr<const RegularFile> file_;
  std::uint64_t file_size_ = 0;
};

// The log at `path` as the report shows it: empty when there is none, the
// file's bytes as they are now when they are UTF-8, or "Failed to read log
// file: " and the reason (kNotUtf8 for bytes that are not UTF-8, and the
// messages of read_utf8_text).
LogText read_installer_log(const std::filesystem::path& path);

}  // namespace foldmix::diagnostics
