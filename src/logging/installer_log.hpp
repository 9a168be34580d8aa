#pragma once

// The installer log: "installer.log" in the log folder the entry point names,
// one older generation beside it, one line appended per record.

#include "common/result.hpp"
#include "logging/facade.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace foldmix::logging {

inline constexpr std::uintmax_t kRotateAboveBytes = 2 * 1024 * 1024;
inline constexpr const char* kLogFileName = "installer.log";

// The current log file, as init fixed it; nothing before init, or when
// logging is off.
std::optional<std::filesystem::path> log_file_path();

// Starts the log in `folder` (the entry point's Places::log_folder): creates
// the folder, rotates an oversized file, installs the file sink at level
// Debug. Never fails; without a folder (no home folder) logging stays off.
void init(const std::optional<std::filesystem::path>& folder);

// Renames `current` to installer.log.old when it is larger than 2 MiB.
// Failures are ignored: the current file is then simply appended to.
void rotate_if_needed(const std::filesystem::path& current);

// One record as a whole line: "[local time] [LEVEL] target: message\n".
std::string format_line(const Record& record, std::chrono::system_clock::time_point when);

// The sink: no handle, no buffer, no lock. Each record opens the file,
// appends its line with one write and closes it again.
class FileLogger final : public Logger {
 public:
  bool enabled(Level level) const override;
  void log(const Record& record) override;
  void flush() override {}
};

// Body of the page's write_log command.
void write_log(std::string_view level, std::string_view message);

Level page_level(std::string_view level);

}  // namespace foldmix::logging
