#pragma once

// The install's progress line on a terminal: bytes downloaded and percent,
// then unpacking, redrawn in place.

#include "installer/install.hpp"
#include "platform/http.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace foldmix::cli {

// "1.5 MiB", "12.0 KiB", "512 B".
std::string byte_size_text(std::uint64_t bytes);

// "Downloading plugin: 1.5 MiB of 3.0 MiB (50%)"; without a known length
// "Downloading plugin: 1.5 MiB".
std::string download_line(const platform::DownloadProgress& progress);

inline constexpr std::string_view kUnpackingLine = "Unpacking plugin...";

// Draws the line on `terminal`, each state over the last; redraws only when
// the text changes. Erases the line again at finish() or destruction.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Observers that draw on this line; it must outlive every install they observe.
  installer::InstallProgress observers();

  void show(const std::string& text);
  void finish();

 private:
  std::FILE* terminal_;
  std::string shown_;
};

}  // namespace foldmix::cli
