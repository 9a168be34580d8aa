/*
 * Runs the maintenance items of the menu and builds the message dialog each one ends with. The
 * kItems table ties an item's id to the catalogue row it runs and to the function that acts on it.
 * run_maintenance_action calls that function with a MenuRun, through which it reaches commands and
 * can ask the user a question; an empty result means nothing more is to be shown.
 * start_maintenance_worker runs such an action on a thread of its own and shows its dialog from
 * there.
 */
#include "app/maintenance.hpp"

#include "doctor/doctor.hpp"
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

// A string is taken as it is, because dump() would put it in quotes; anything else is shown as
// JSON text.
std::string text_of(const nlohmann::ordered_json& answer) {
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

// `prefix` and the failure, the prefix said once when the failure's own
// text already starts with it.
std::string failure_text(std::string_view prefix, const std::string& error) {
  // With the prefix "Failed to clear CEP cache: ", the error "no access" gets it put in front,
  // while an error that already begins with it is left unchanged.
  return error.starts_with(prefix) ? error : fmt::format("{}{}", prefix, error);
}

MessageDialog switch_debug_mode(const MenuRun& run, bool enable) {
  auto switched = run.run({{"enable", enable}});
  if (!switched) return dialog("Illustrator Debug Mode", switched.error(), DialogKind::error);
  return dialog("Illustrator Debug Mode", text_of(*switched), DialogKind::info);
}

std::optional<MessageDialog> debug_on(const MenuRun& run) { return switch_debug_mode(run, true); }
std::optional<MessageDialog> debug_off(const MenuRun& run) { return switch_debug_mode(run, false); }

std::optional<MessageDialog> clear_cache(const MenuRun& run) {
  auto cleared = run.run();
  if (!cleared) {
    const std::string text = failure_text("Failed to clear CEP cache: ", cleared.error());
    logging::error(logging::targets::app, "{}", text);
    return dialog("Clear CEP Cache", text, DialogKind::error);
  }
  return dialog("Clear CEP Cache", text_of(*cleared), DialogKind::info);
}

std::optional<MessageDialog> collect_info(const MenuRun& run) {
  auto archive = run.run();
  if (!archive) {
    logging::error(logging::targets::app, "Failed to collect diagnostics: {}", archive.error());
    return dialog("Error", fmt::format("Failed to collect diagnostic information: {}", archive.error()),
                  DialogKind::error);
  }
  return dialog("Diagnostic Information Collected",
                fmt::format("Diagnostic zip file has been saved to:\n\n{}\n\n"
                            "Please send this file to the Foldmix support team.",
                            text_of(*archive)),
                DialogKind::info);
}

// The dialog's icon is the worst status among a report's checks.
DialogKind kind_of(const nlohmann::ordered_json& report) {
  DialogKind kind = DialogKind::info;
  for (const auto& check : report.value("checks", nlohmann::ordered_json::array())) {
    if (check.value("status", "") == "fail") return DialogKind::error;
    if (check.value("status", "") == "warn") kind = DialogKind::warning;
  }
  return kind;
}

// What a worker shows when its action threw instead of reporting.
MessageDialog unexpected_failure(const std::string& what) {
  return dialog("Error", fmt::format("The action could not be completed: {}", what), DialogKind::error);
}

MessageDialog repair(const MenuRun& run) {
  // Names its row outright, since the item that leads here is tied to the row of the check, not of
  // the repair.
  auto report = run.run_row("repair_installation");
  if (!report) return dialog("Repair", report.error(), DialogKind::error);
  return dialog("Repair", repair::report_text(*report), kind_of(*report));
}

// The check's report; where a repair would change something, it offers one.
// The check is read here as values (whether a repair would help), so the
// item logs its operation's entry line itself.
std::optional<MessageDialog> check_installation(const MenuRun& run) {
  commands::log_entry(*commands::catalogue().find(run.row), {});
  // Both values may be failures and are passed on as they are, so the check can still report when
  // the folders were not found.
  const auto checks = doctor::check_installation(run.context.places, run.context.applications);
  const auto json = doctor::to_json(checks);
  MessageDialog report = dialog("Check Installation", doctor::report_text(json), kind_of(json));
  const AskUser& ask = run.ask;
  // With nobody to ask, or nothing a repair could change, the plain report goes back for the
  // caller to show. Past this point `ask` shows the report itself.
  if (!ask || !repair::can_repair(checks)) return report;
  report.text += "\n\nRepair mends what it can of this and shows what it did.";
  report.buttons = shell::DialogButtons::ok_cancel;
  report.ok_label = "Repair";
  report.cancel_label = "Close";
  // The user has already seen the report in the question, so declining shows no further dialog.
  if (!ask(std::move(report))) return std::nullopt;
  return repair(run);
}

// Reads which versions are involved, asks, and only then runs the command. A failure to find the
// choice ends it before any question is put.
std::optional<MessageDialog> restore_previous(const MenuRun& run) {
  const AskUser& ask = run.ask;
  constexpr std::string_view kTitle = "Restore Previous Version";
  // The folders may themselves be a failure. It is wrapped in the same Result type, so the check
  // below handles both cases.
  auto choice = run.context.places ? installer::restore_choice(*run.context.places)
                                   : Result<installer::RestoreChoice>(fail(run.context.places.error()));
  if (!choice) return dialog(std::string(kTitle), choice.error(), DialogKind::error);
  const std::string question =
      fmt::format("Put Foldmix Plugin {} back in place of the installed version {}?", choice->previous, choice->installed);
  // Tells the user beforehand whether the step can be undone: the installed version can be
  // restored later only if its kept copy is readable.
  const std::string way_back =
      choice->installed_kept ? fmt::format("Version {} is kept, so you can restore it the same way.", choice->installed)
                             : fmt::format("The kept copy of version {} cannot be read: to have it again, install it "
                                           "anew.",
                                           choice->installed);
  MessageDialog confirm =
      dialog(std::string(kTitle), fmt::format("{}\n\n{}", question, way_back), DialogKind::warning);
  confirm.buttons = shell::DialogButtons::ok_cancel;
  confirm.ok_label = "Restore";
  // Having no way to ask counts as a refusal, so the restore does not run unconfirmed.
  if (!ask || !ask(std::move(confirm))) return std::nullopt;
  auto restored = run.run();
  if (!restored) {
    logging::error(logging::targets::app, "Failed to restore the previous version: {}", restored.error());
    return dialog(std::string(kTitle), fmt::format("Failed to restore the previous version: {}", restored.error()),
                  DialogKind::error);
  }
  return dialog(
      std::string(kTitle),
      fmt::format("Foldmix Plugin {} is installed again. Restart Illustrator to load it.",
                  text_of(restored->value("version", nlohmann::ordered_json()))),
      DialogKind::info);
}

// The two debug items share one row and differ only in the `enable` argument their functions send.
constexpr MaintenanceItem kItems[] = {
    {"debug_on", "Turn on Illustrator Debug Mode", "set_debug_mode", debug_on, true},
    {"debug_off", "Turn off Illustrator Debug Mode", "set_debug_mode", debug_off},
    {"clear_cache", "Clear CEP Browser Cache", "clear_cep_cache", clear_cache, true},
    {"collect_info", "Collect Diagnostic Information", "collect_diagnostics", collect_info},
    {"check_installation", "Check Installation…", "check_installation", check_installation},
    {"restore_previous", "Restore Previous Version…", "restore_previous_version", restore_previous},
};

}  // namespace

std::span<const MaintenanceItem> maintenance_items() { return kItems; }

// The pointer leads into the constant table, so it stays valid for the whole run. An unknown id
// gives null, which the caller must check before running the item.
const MaintenanceItem* maintenance_item(std::string_view item_id) {
  for (const auto& item : kItems)
    if (item.id == item_id) return &item;
  return nullptr;
}

dispatch::Answer MenuRun::run_row(std::string_view name, const nlohmann::json& args) const {
  const commands::Row* row = commands::catalogue().find(name);
  if (row == nullptr) return fail(fmt::format("Command {} not found", name));
  auto answer = commands::call(*row, context, args);
  // The watchers hear of a change only after the command succeeded, and only for rows marked as
  // changing the extension. A context may come without watchers.
  if (answer && row->changes_extension && context.watchers) context.watchers->changed(context);
  return answer;
}

std::optional<MessageDialog> run_maintenance_action(const MaintenanceItem& item, const commands::Context& context,
                                                   const AskUser& ask) {
  // Runs on the calling thread and returns when the action is done, including any time spent
  // waiting for the user's answer.
  return item.act(MenuRun{.context = context, .ask = ask, .row = item.row});
}

void start_maintenance_worker(const shell::AppHandle& app, std::string_view item_id,
                              std::function<std::optional<MessageDialog>()> action) {
  // The worker owns what it uses (the handle keeps the window system's host
  // alive).
  shell::launcher().run_on_own_thread(
      {logging::targets::app, fmt::format("Menu action {}", item_id), dispatch::OnExit::abandon},
      [app, action = std::move(action)] {
        // An empty result, as after a declined question, ends the worker without a dialog.
        if (auto shown = action()) shell::show_message_and_wait(app, std::move(*shown));
      },
      [app](const std::string& what) { shell::show_message_and_wait(app, unexpected_failure(what)); });
}

}  // namespace foldmix::app
