// The report as text: fixed sections in a fixed order, one line feed after
// every line.

#include "common/text.hpp"
#include "diagnostics/collected_file.hpp"
#include "diagnostics/diagnostics.hpp"
#include "installer/places.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <system_error>

namespace foldmix::diagnostics {
namespace fs = std::filesystem;
namespace {

// Formats through a 64-byte buffer; strftime returns 0 when the text does not fit, which gives an
// empty string. Both patterns used here need 19 characters or fewer for a four-digit year.
std::string local_time(Clock::time_point now, const char* pattern) {
  const std::time_t seconds = Clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, length);
}

// The entries directly inside the folder as "name (dir)" or "name (file)",
// sorted byte-wise. Empty when the folder is missing or cannot be listed;
// entries that cannot be read are left out.
std::vector<std::string> folder_items(const std::string& folder_text) {
  std::vector<std::string> items;
  const fs::path folder(folder_text);
  // Without a home folder the text is "unknown", which names no folder.
  if (!folder.is_absolute()) return items;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A failed open skips the loop, and an error while advancing ends it with the entries found so
  // far kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    // Follows symbolic links, so a link to a folder is listed as "dir"; when the kind cannot be
    // read the result is false and the entry is listed as "file".
    const bool is_dir = fs::is_directory(it->path(), kind);
    items.push_back(fmt::format("{} ({})", lossy_utf8(it->path().filename().native()), is_dir ? "dir" : "file"));
  }
  // Directory order is unspecified, so sorting keeps the listing stable; upper-case ASCII names
  // come before lower-case ones.
  std::stable_sort(items.begin(), items.end());
  return items;
}

// Adds nothing, not even the heading, when there is no manifest; one that exists but cannot be
// read gets its reason in the report.
void append_manifest(std::string& out, const std::string& install_dir) {
  const fs::path manifest = fs::path(install_dir) / installer::kManifestPath;
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return;
  out += "\n--- Plugin manifest.xml ---\n";
  auto text = read_utf8_text(manifest);
  if (text) out += *text + "\n";
  else out += "  (failed to read: " + text.error() + ")\n";
}

}  // namespace

RenderedReport render_report_parts(const DiagnosticReport& report, Clock::time_point now) {
  std::string text;
  // Holds `text` by reference, so after the log has taken the first part away the same helper
  // fills the second.
  const auto line = [&text](std::string_view content) {
    text += content;
    text += '\n';
  };

  line("=== Foldmix Plugin Installer Diagnostic Report ===");
  line("");
  line("Installer Version: " + report.installer_version);
  line("OS: " + report.os + " " + report.os_version);
  line("Architecture: " + report.arch);
  line("Timestamp: " + local_time(now, "%Y-%m-%d %H:%M:%S"));
  line("");

  line("--- Illustrator Installations ---");
  for (const auto& found : report.illustrators)
    line(fmt::format("  - Illustrator {} (v{}) at {}", found.year, found.version, found.path));
  if (report.illustrators.empty()) line("  (none detected)");
  line("");

  line("--- Plugin Status ---");
  line(fmt::format("  Installed: {}", report.plugin_installed));
  if (report.plugin_version) line("  Version: " + *report.plugin_version);
  if (report.plugin_install_dir) line("  Install Directory: " + *report.plugin_install_dir);
  line("  CEP Extensions Directory: " + report.extensions_dir);
  line("");

  line("--- CEP Extensions Directory Contents ---");
  const auto items = folder_items(report.extensions_dir);
  for (const auto& item : items) line("  " + item);
  if (items.empty()) line("  (empty or does not exist)");
  if (report.plugin_install_dir) append_manifest(text, *report.plugin_install_dir);
  line("");

  line("--- Debug Mode (PlayerDebugMode) ---");
  for (const auto& entry : report.debug_mode_entries)
    line(fmt::format("  {}: {}", entry.domain, entry.on ? "ON" : "OFF"));
  line("");

  line("--- Installer Logs ---");
  // While `rendered.log` stays empty the whole report ends up in `before_log`; otherwise `text` is
  // cut at the log and the remainder becomes `after_log`.
  RenderedReport rendered;
  if (report.installer_log.empty()) {
    line("  (no logs)");
  } else {
    // Copying a file-backed LogText shares the open file and its size; no log bytes are read here.
    rendered.log = report.installer_log;
    // The log's own line follows it.
    rendered.before_log = std::move(text);
    // Refills the moved-from string. With the blank line below, `after_log` starts with two line
    // feeds: the first ends a log whose last line has none, the second leaves an empty line.
    text = "\n";
  }
  line("");
  if (!report.left_out.empty()) {
    line("--- Left Out of the Archive ---");
    for (const auto& [entry, reason] : report.left_out) line(fmt::format("  {}: {}", entry, reason));
    line("");
  }
  line("=== End of Report ===");
  (rendered.log.empty() ? rendered.before_log : rendered.after_log) = std::move(text);
  return rendered;
}

std::string render_report(const DiagnosticReport& report, Clock::time_point now) {
  return render_report_parts(report, now).text();
}

// Two calls within the same second give the same name, so the name alone is not unique.
std::string archive_name(Clock::time_point now) { return "foldmix." + local_time(now, "%Y%m%d_%H%M%S") + ".zip"; }

}  // namespace foldmix::diagnostics
