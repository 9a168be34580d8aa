#include "cli/subcommands.hpp"

#include "cli/verify.hpp"
#include "doctor/doctor.hpp"
#include "installer/restore.hpp"
#include "installer/set_aside_copy.hpp"
#include "repair/repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <vector>

namespace foldmix::cli {
namespace {

using nlohmann::ordered_json;

std::string text_of(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A record's member as text; a missing one reads as null.
std::string member_text(const ordered_json& record, const char* key) {
  auto found = record.find(key);
  return text_of(found == record.end() ? ordered_json() : *found);
}

std::string describe_installations(const ordered_json& found) {
  std::string out;
  for (const auto& info : found) {
    if (!out.empty()) out += '\n';
    out += fmt::format("Illustrator {} (version {}): {}", member_text(info, "year"), member_text(info, "version"),
                       member_text(info, "path"));
  }
  return out;
}

std::string describe_status(const ordered_json& status) {
  auto installed = status.find("installed");
  if (installed == status.end() || *installed != true) return "Foldmix Plugin is not installed";
  return fmt::format("Foldmix Plugin {} is installed", member_text(status, "version"));
}

std::string describe_latest(const ordered_json& latest) {
  return fmt::format("Latest version: {}\nPackage: {}", member_text(latest, "version"),
                     member_text(latest, "download_url"));
}

std::string describe_install(const ordered_json& result) {
  return fmt::format("Foldmix Plugin {} installed", member_text(result, "version"));
}

std::string describe_uninstall(const ordered_json&) { return "Foldmix Plugin uninstalled"; }
std::string describe_launch(const ordered_json&) { return "Illustrator launch command sent"; }
std::string describe_archive(const ordered_json& path) {
  return fmt::format("Diagnostic archive saved to {}", text_of(path));
}
// Operations whose answer is already a sentence for the user.
std::string describe_message(const ordered_json& message) { return text_of(message); }

std::string describe_rollback(const ordered_json& restored) {
  return fmt::format("Foldmix Plugin {} restored; {} is kept as the previous version", member_text(restored, "version"),
                     member_text(restored, "replaced"));
}

Result<ordered_json> check_installation(const CommandLine&, const commands::UserFolders& folders) {
  return doctor::to_json(doctor::check_installation(folders.places));
}

Result<ordered_json> restore_previous_version(const CommandLine&, const commands::UserFolders& folders) {
  if (!folders.places) return fail(folders.places.error());
  auto restored = installer::restore_previous_version(*folders.places);
  if (!restored) return fail(restored.error());
  return installer::to_json(*restored);
}

Result<ordered_json> repair_installation(const CommandLine&, const commands::UserFolders& folders) {
  return repair::to_json(repair::repair_installation(folders.places));
}

constexpr std::array kSubcommands{
    Subcommand{.name = "detect",
               .summary = "list the Illustrator installations",
               .command = "detect_illustrator",
               .describe = describe_installations},
    Subcommand{.name = "status",
               .summary = "whether the extension is installed, and its version",
               .command = "get_plugin_status",
               .describe = describe_status},
    Subcommand{.name = "latest",
               .summary = "the latest version on the vendor's service and its package address",
               .command = "fetch_latest_version",
               .describe = describe_latest},
    Subcommand{.name = "install",
               .file = FileOption::optional,
               .summary = "download and install the latest version (debug mode is switched on)",
               .command = "install_plugin",
               .describe = describe_install},
    Subcommand{.name = "uninstall",
               .summary = "remove the extension",
               .command = "uninstall_plugin",
               .describe = describe_uninstall,
               .note = installer::set_aside_copies_notice},
    Subcommand{.name = "launch",
               .operand = "PATH",
               .summary = "start the Illustrator application bundle at PATH",
               .command = "launch_illustrator",
               .key = "path",
               .describe = describe_launch},
    Subcommand{.name = "debug-mode",
               .operand = "on|off",
               .summary = "switch CEP debug mode for the detected Illustrator versions",
               .describe = describe_message},
    Subcommand{.name = "clear-cache",
               .summary = "remove the CEP browser cache",
               .command = "clear_cep_cache",
               .describe = describe_message},
    Subcommand{.name = "diagnostics",
               .summary = "write a diagnostic archive to the Desktop and print its path",
               .command = "collect_diagnostics",
               .describe = describe_archive},
    Subcommand{.name = "doctor",
               .summary = "check the installation: Illustrator, the extension, debug mode",
               .describe = doctor::report_text,
               .operation = check_installation,
               .reports_failure = doctor::reports_failure},
    Subcommand{.name = "repair",
               .summary = "check the installation and mend what can be mended, then check again",
               .describe = repair::report_text,
               .operation = repair_installation,
               .reports_failure = repair::reports_failure},
    Subcommand{.name = "rollback",
               .summary = "put the previously installed version back (the current one is kept)",
               .describe = describe_rollback,
               .operation = restore_previous_version},
    Subcommand{.name = "verify",
               .file = FileOption::required,
               .summary = "check a package's signatures as an install would, without installing it",
               .describe = verification_text,
               .operation = verify_package_file,
               .reports_failure = verification_fails,
               .failure_answer = unreadable_package_answer,
               .json_form = verification_json_form},
};

}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

const Subcommand* find_subcommand(std::string_view name) {
  for (const auto& subcommand : kSubcommands)
    if (subcommand.name == name) return &subcommand;
  return nullptr;
}

std::string file_subcommands_text() {
  std::vector<std::string> names;
  for (const auto& subcommand : kSubcommands)
    if (subcommand.file != FileOption::none) names.push_back(fmt::format("`{}`", subcommand.name));
  if (names.size() < 2) return names.empty() ? "" : names.front();
  const std::string last = std::move(names.back());
  names.pop_back();
  return fmt::format("{} and {}", fmt::join(names, ", "), last);
}

}  // namespace foldmix::cli
