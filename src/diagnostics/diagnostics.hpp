#pragma once

// The diagnostic archive a user sends to support: a plain-text report of
// everything that decides whether the extension can load, packed into a ZIP
// on the Desktop together with the installer's and the CEP runtime's logs.

#include "common/result.hpp"
#include "detection/detection.hpp"
#include "diagnostics/archived_logs.hpp"
#include "diagnostics/log_text.hpp"
#include "platform/desktop.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::diagnostics {

using Clock = std::chrono::system_clock;

struct DebugModeEntry {
  std::string domain;  // a CSXS preference domain, "com.adobe.CSXS.12"
  bool on = false;     // PlayerDebugMode reads "1"

  bool operator==(const DebugModeEntry&) const = default;
};

struct DiagnosticReport {
  std::string installer_version;
  std::string os;
  std::string os_version;  // "unknown" when sw_vers cannot be started
  std::string arch;
  std::vector<detection::IllustratorInfo> illustrators;
  bool plugin_installed = false;
  std::optional<std::string> plugin_version;
  std::optional<std::string> plugin_install_dir;  // present only when installed
  std::string extensions_dir;                     // "unknown" without a home folder
  std::vector<DebugModeEntry> debug_mode_entries;  // every CSXS domain, newest first
  LogText installer_log;  // the whole log, a "Failed to read log file: " text, or empty
  std::vector<LeftOutFile> left_out;  // the log files the archive leaves out
};

inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kReportEntry = "diagnostic_report.txt";
inline constexpr std::string_view kNoDesktop = "Could not determine Desktop directory";

// Gathers the report's data for the user's `places`; every source that
// cannot be read (all of the user's without places) has its fixed
// replacement, so this never fails. Runs sw_vers and defaults, the ones the
// places' tools find, and waits for them. Illustrator is looked for in `applications_dir`; the installer's
// version is `installer_version`, the one the calling program was built as.
DiagnosticReport gather_report(const Result<installer::Places>& places, const std::filesystem::path& applications_dir,
                               std::string_view installer_version);

// The report as text, in three parts so that the log in the middle need
// not be held in memory.
struct RenderedReport {
  std::string before_log;
  LogText log;  // empty when the report says there are no logs
  std::string after_log;

  std::uint64_t size() const { return before_log.size() + log.size() + after_log.size(); }
  std::string text() const { return before_log + log.text() + after_log; }
};

// The report, stamped with `now` in local time. Lists the CEP extensions
// folder as it is at this moment and reads the manifest of the installed
// extension. The log files left out of the archive have a section of their
// own, when there are any.
RenderedReport render_report_parts(const DiagnosticReport& report, Clock::time_point now);
// The same as one text.
std::string render_report(const DiagnosticReport& report, Clock::time_point now);

// "foldmix.YYYYMMDD_HHMMSS.zip" in local time.
std::string archive_name(Clock::time_point now);

// Writes the archive for an already rendered report, with the logs in
// `places`, into `desktop` and returns its path. A name already taken gets "-2", "-3", ... before ".zip";
// nothing existing is replaced. A partly written archive is removed when a
// later step fails. `now` names the file and dates its entries.
Result<std::filesystem::path> write_archive(const Result<installer::Places>& places,
                                            const std::filesystem::path& desktop, const RenderedReport& report,
                                            Clock::time_point now);
Result<std::filesystem::path> write_archive(const Result<installer::Places>& places,
                                            const std::filesystem::path& desktop, std::string_view report_text,
                                            Clock::time_point now);

// The whole collection for the user of `places` by the program in
// `installer_version`: gather and render, then write the archive into
// `desktop` (kNoDesktop when there is none; a folder used instead of the
// Desktop is logged with its reason). The archive's full path, or the error
// text.
Result<std::string> collect_and_package(const Result<installer::Places>& places,
                                        const std::optional<platform::DesktopFolder>& desktop,
                                        const std::filesystem::path& applications_dir, Clock::time_point now,
                                        std::string_view installer_version);

}  // namespace foldmix::diagnostics
