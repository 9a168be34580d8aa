#pragma once

// The log files the archive takes: both generations of the installer log,
// then every file directly in the CEP runtime's log folder. Which of them
// are left out, and why, is decided here alone: the report, rendered before
// the archive is written, names what the archive will leave out.

#include "common/regular_file.hpp"
#include "common/result.hpp"
#include "installer/places.hpp"

#include <functional>
#include <string>
#include <vector>

namespace foldmix::diagnostics {

// One log file there is, opened by the kCollectedFile rules.
struct LogFile {
  std::string entry;                   // its name in the archive: "installer_logs/NAME", "csxs_logs/NAME"
  Result<RegularFile> opened;          // or why it is left out
  bool current_installer_log = false;  // the log the report holds too
};

// Opens the log files one at a time, in archive order, and hands each to
// `visit` before the next is opened. A name that does not exist, or is a
// folder, is no log file. The CEP log folder is read through one descriptor
// and is not looked into when it is a symbolic link. Without places (no
// home folder) there are none.
void visit_log_files(const Result<installer::Places>& places, const std::function<void(LogFile&)>& visit);

// The installer's current log file in `places`.
std::filesystem::path installer_log_file(const installer::Places& places);

struct LeftOutFile {
  std::string entry;
  std::string reason;

  bool operator==(const LeftOutFile&) const = default;
};

// The log files that cannot be opened (a symbolic or hard link, a FIFO, one
// that cannot be read), in archive order.
std::vector<LeftOutFile> left_out_log_files(const Result<installer::Places>& places);

}  // namespace foldmix::diagnostics
