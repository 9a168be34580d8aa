// Gathering the report's data. Each source is asked in turn; one that fails
// leaves its fixed replacement and the gathering goes on.

#include "common/text.hpp"
#include "debug_mode/csxs.hpp"
#include "diagnostics/collected_file.hpp"
#include "diagnostics/diagnostics.hpp"
#include "diagnostics/archived_logs.hpp"
#include "installer/status.hpp"
#include "logging/facade.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "platform/build_target.hpp"
#include "platform/process.hpp"

#include <array>
#include <system_error>

namespace foldmix::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::diagnostics;

// A tool's standard output as trimmed text; nothing when it cannot be started
// or there are no places to say where the user's tools are.
std::optional<std::string> tool_output(const Result<installer::Places>& places, const std::string& tool,
                                       const std::vector<std::string>& args) {
  if (!places) return std::nullopt;
  auto run = platform::run_tool_capture(places->tools(), tool, args);
  if (!run) return std::nullopt;
  return trim_white_space(lossy_utf8(run->out));
}

std::string os_version(const Result<installer::Places>& places) {
  return tool_output(places, "sw_vers", {"-productVersion"}).value_or(std::string(kUnknown));
}

std::vector<DebugModeEntry> debug_mode_entries(const Result<installer::Places>& places) {
  std::vector<DebugModeEntry> entries;
  for (std::string_view domain : debug_mode::kCsxsDomains) {
    const auto value =
        tool_output(places, "defaults", {"read", std::string(domain), std::string(debug_mode::kDebugModeKey)});
    entries.push_back({std::string(domain), value == "1"});
  }
  return entries;
}

LogText installer_log(const Result<installer::Places>& places) {
  if (!places) return {};
  return read_installer_log(installer_log_file(*places));
}

}  // namespace

DiagnosticReport gather_report(const Result<installer::Places>& places, const fs::path& applications_dir,
                               std::string_view installer_version) {
  logging::info(kTarget, "Collecting diagnostic information");
  DiagnosticReport report;
  report.installer_version = std::string(installer_version);
  report.os = platform::build_os();
  report.arch = platform::build_arch();
  report.os_version = os_version(places);
  if (auto found = detection::detect_illustrator(applications_dir)) report.illustrators = std::move(*found);
  if (auto status = places ? installer::get_plugin_status(*places) : fail(places.error())) {
    report.plugin_installed = status->installed;
    report.plugin_version = status->version;
  }
  report.extensions_dir = places ? path_text(places->extensions()) : std::string(kUnknown);
  if (report.plugin_installed)
    report.plugin_install_dir = report.extensions_dir + "/" + std::string(installer::kBundleId);
  report.debug_mode_entries = debug_mode_entries(places);
  report.left_out = left_out_log_files(places);
  // Last, so that the lines the steps above logged are part of it.
  report.installer_log = installer_log(places);
  return report;
}

}  // namespace foldmix::diagnostics
