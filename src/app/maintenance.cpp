#include "app/maintenance.hpp"

#include "debug_mode/debug_mode.hpp"
#include "diagnostics/diagnostics.hpp"
#include "doctor/doctor.hpp"
#include "installer/cep_cache.hpp"
#include "installer/restore.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "repair/repair.hpp"
#include "shell/runtime.hpp"

#include <fmt/format.h>

namespace foldmix::app {
namespace {

using shell::DialogKind;
using shell::MessageDialog;

MessageDialog dialog(std::string title, std::string text, DialogKind kind) {
  return MessageDialog{.title = std::move(title), .text = std::move(text), .kind = kind};
}

MessageDialog switch_debug_mode(bool enable, const std::filesystem::path& applications_dir) {
  auto switched = debug_mode::set_debug_mode(enable, applications_dir);
  if (!switched) return dialog("Illustrator Debug Mode", switched.error(), DialogKind::error);
  return dialog("Illustrator Debug Mode", *switched, DialogKind::info);
}

MessageDialog clear_cache(const commands::UserFolders& folders) {
  auto cleared = folders.places ? installer::clear_cep_cache(*folders.places) : fail(folders.places.error());
  if (!cleared) {
    logging::error(logging::targets::app, "Failed to clear CEP cache: {}", cleared.error());
    return dialog("Clear CEP Cache", fmt::format("Failed to clear CEP cache: {}", cleared.error()),
                  DialogKind::error);
  }
  return dialog("Clear CEP Cache", *cleared, DialogKind::info);
}

MessageDialog collect_info(std::string_view installer_version, const commands::UserFolders& folders) {
  auto archive = diagnostics::collect_and_package(folders.places, folders.desktop, build::kApplicationsDir,
                                                  diagnostics::Clock::now(), installer_version);
  if (!archive) {
    logging::error(logging::targets::app, "Failed to collect diagnostics: {}", archive.error());
    return dialog("Error", fmt::format("Failed to collect diagnostic information: {}", archive.error()),
                  DialogKind::error);
  }
  return dialog("Diagnostic Information Collected",
                fmt::format("Diagnostic zip file has been saved to:\n\n{}\n\n"
                            "Please send this file to the Foldmix support team.",
                            *archive),
                DialogKind::info);
}

// The dialog's icon is the worst status among the checks.
DialogKind kind_of(const std::vector<doctor::Check>& checks) {
  DialogKind kind = DialogKind::info;
  for (const auto& check : checks) {
    if (check.status == doctor::Status::fail) return DialogKind::error;
    if (check.status == doctor::Status::warn) kind = DialogKind::warning;
  }
  return kind;
}

// What a worker shows when its action threw instead of reporting.
MessageDialog unexpected_failure(const std::string& what) {
  return dialog("Error", fmt::format("The action could not be completed: {}", what), DialogKind::error);
}

MessageDialog repair(const commands::UserFolders& folders, const std::filesystem::path& applications_dir) {
  const auto report = repair::repair_installation(folders.places, applications_dir);
  return dialog("Repair", repair::report_text(repair::to_json(report)), kind_of(report.checks));
}

// The check's report; where a repair would change something, it offers one.
std::optional<MessageDialog> check_installation(const commands::UserFolders& folders,
                                                const std::filesystem::path& applications_dir, const AskUser& ask) {
  const auto checks = doctor::check_installation(folders.places, applications_dir);
  MessageDialog report = dialog("Check Installation", doctor::report_text(doctor::to_json(checks)), kind_of(checks));
  if (!ask || !repair::can_repair(checks)) return report;
  report.text += "\n\nRepair mends what it can of this and shows what it did.";
  report.buttons = shell::DialogButtons::ok_cancel;
  report.ok_label = "Repair";
  report.cancel_label = "Close";
  if (!ask(std::move(report))) return std::nullopt;
  return repair(folders, applications_dir);
}

std::optional<MessageDialog> restore_previous(const commands::UserFolders& folders, const AskUser& ask) {
  constexpr std::string_view kTitle = "Restore Previous Version";
  if (!folders.places) return dialog(std::string(kTitle), folders.places.error(), DialogKind::error);
  const installer::Places& places = *folders.places;
  auto choice = installer::restore_choice(places);
  if (!choice) return dialog(std::string(kTitle), choice.error(), DialogKind::error);
  MessageDialog confirm = dialog(std::string(kTitle),
                                 fmt::format("Put Foldmix Plugin {} back in place of the installed version {}?\n\n"
                                             "Version {} is kept, so you can restore it the same way.",
                                             choice->previous, choice->installed, choice->installed),
                                 DialogKind::warning);
  confirm.buttons = shell::DialogButtons::ok_cancel;
  confirm.ok_label = "Restore";
  if (!ask || !ask(std::move(confirm))) return std::nullopt;
  auto restored = installer::restore_previous_version(places);
  if (!restored) {
    logging::error(logging::targets::app, "Failed to restore the previous version: {}", restored.error());
    return dialog(std::string(kTitle), fmt::format("Failed to restore the previous version: {}", restored.error()),
                  DialogKind::error);
  }
  return dialog(
      std::string(kTitle),
      fmt::format("Foldmix Plugin {} is installed again. Restart Illustrator to load it.", restored->previous),
      DialogKind::info);
}

}  // namespace

std::optional<MaintenanceAction> maintenance_action(std::string_view item_id) {
  if (item_id == "debug_on") return MaintenanceAction::debug_on;
  if (item_id == "debug_off") return MaintenanceAction::debug_off;
  if (item_id == "clear_cache") return MaintenanceAction::clear_cache;
  if (item_id == "collect_info") return MaintenanceAction::collect_info;
  if (item_id == "check_installation") return MaintenanceAction::check_installation;
  if (item_id == "restore_previous") return MaintenanceAction::restore_previous;
  return std::nullopt;
}

std::optional<MessageDialog> run_maintenance_action(MaintenanceAction action, std::string_view installer_version,
                                                   const commands::UserFolders& folders,
                                                   const std::filesystem::path& applications_dir, const AskUser& ask) {
  switch (action) {
    case MaintenanceAction::debug_on: return switch_debug_mode(true, applications_dir);
    case MaintenanceAction::debug_off: return switch_debug_mode(false, applications_dir);
    case MaintenanceAction::clear_cache: return clear_cache(folders);
    case MaintenanceAction::collect_info: return collect_info(installer_version, folders);
    case MaintenanceAction::check_installation: return check_installation(folders, applications_dir, ask);
    case MaintenanceAction::restore_previous: return restore_previous(folders, ask);
  }
  return dialog("Error", "Unknown maintenance action", DialogKind::error);
}

void start_maintenance_worker(const shell::AppHandle& app, std::string_view item_id,
                              std::function<std::optional<MessageDialog>()> action) {
  // The worker owns what it uses (the handle keeps the window system's host
  // alive).
  shell::launcher().run_on_own_thread(
      {logging::targets::app, fmt::format("Menu action {}", item_id), dispatch::OnExit::abandon},
      [app, action = std::move(action)] {
        if (auto shown = action()) shell::show_message_and_wait(app, std::move(*shown));
      },
      [app](const std::string& what) { shell::show_message_and_wait(app, unexpected_failure(what)); });
}

}  // namespace foldmix::app
