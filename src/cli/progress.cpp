/*
 * Shows an install's progress as one terminal line redrawn in place. The callbacks from
 * observers() build a text for each download or unpacking event and pass it to show(), which keeps
 * the last text in shown_ so that an unchanged one writes nothing. finish() erases the line and
 * empties shown_.
 */
#include "cli/progress.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace foldmix::cli {

std::string byte_size_text(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = 1024.0 * 1024.0;
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / kKiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
}

std::string download_line(const platform::DownloadProgress& progress) {
  std::string line = fmt::format("Downloading plugin: {}", byte_size_text(progress.received));
  if (!progress.total || *progress.total == 0) return line;
  const std::uint64_t total = *progress.total;
  // Caps the count at the total, so more bytes than announced still read 100%.
  const std::uint64_t received = std::min(progress.received, total);
  // Whole percent, rounded down, so 100% means everything has arrived.
  const auto percent = static_cast<unsigned>(static_cast<long double>(received) * 100 / total);
  return line + fmt::format(" of {} ({}%)", byte_size_text(total), percent);
}

installer::InstallProgress ProgressLine::observers() {
  return installer::InstallProgress{
      .download = [this](const platform::DownloadProgress& progress) { show(download_line(progress)); },
      .unpacking = [this] { show(std::string(kUnpackingLine)); },
  };
}

void ProgressLine::show(const std::string& text) {
  if (text == shown_) return;
  shown_ = text;
  // Back to the line's start, the new text, then erase what is left of a longer old text.
  fmt::print(terminal_, "\r{}\x1b[K", text);
  std::fflush(terminal_);
}

void ProgressLine::finish() {
  // An empty shown_ means no line is on the terminal, so the destructor's call after an explicit
  // finish() writes nothing.
  if (shown_.empty()) return;
  shown_.clear();
  fmt::print(terminal_, "\r\x1b[K");
  std::fflush(terminal_);
}

}  // namespace foldmix::cli
